/* MailboxRemover.h - takes the delivered notes out of mail.box, many in one commit, on a thread of its own.
 *
 * A worker hands a note over and goes on with the next while Run, on the remover's thread, removes what has gathered:
 * at most `mostAtOnce` notes in one call of `remove`, in the order they were handed over. So the removal neither holds
 * up the workers nor costs a commit of mail.box per note. Each handed note is settled once, with the status of its
 * batch: NOERROR when it left mail.box or was gone already, else the failure, and the caller tries it again later; a
 * failed batch does not end the thread. Run returns after Stop once nothing handed over is left. Should the process
 * end before that, the router's journal still names the note as begun, and the next run finds its copies. */
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "domino/types.h"

namespace host {

class MailboxRemover {
public:
    // Removes the notes from mail.box in one commit: NOERROR when each has left it or was gone already.
    using RemoveBatch = std::function<STATUS(const std::vector<NOTEID> &batch)>;
    // Told of each note once its batch was tried.
    using Settle = std::function<void(NOTEID id, STATUS status)>;

    explicit MailboxRemover(std::size_t mostAtOnce);

    // Hands a delivered note over; it leaves with the next batch.
    void Remove(NOTEID id);
    // The remover's thread: removes and settles what is handed over, until Stop and then until nothing is left.
    void Run(const RemoveBatch &remove, const Settle &settle);
    void Stop();

private:
    const std::size_t mostAtOnce_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<NOTEID> pending_;
    bool stopping_ = false;
};

} // namespace host
