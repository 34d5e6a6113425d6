/* MailboxRemover.cpp - the remover thread's batches; see MailboxRemover.h. */
#include "MailboxRemover.h"

#include <algorithm>

namespace host {

// At least 1, because with 0 Run would take empty batches forever while notes are pending.
MailboxRemover::MailboxRemover(std::size_t mostAtOnce) : mostAtOnce_(std::max<std::size_t>(mostAtOnce, 1)) {}

void MailboxRemover::Remove(NOTEID id) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(id);
    ready_.notify_one();
}

void MailboxRemover::Run(const RemoveBatch &remove, const Settle &settle) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ready_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        // Nothing pending after the wait means stopping_ is set; until then Stop does not end the
        // loop. With 250 notes and a limit of 100, batches of 100, 100 and 50 still go out.
        if (pending_.empty())
            return;
        const auto take = static_cast<std::ptrdiff_t>(std::min(pending_.size(), mostAtOnce_));
        const std::vector<NOTEID> batch(pending_.begin(), pending_.begin() + take);
        pending_.erase(pending_.begin(), pending_.begin() + take);
        // Unlocked so that Remove does not wait for the commit, and settle may itself call Remove.
        lock.unlock();
        const STATUS status = remove(batch);
        for (NOTEID id : batch)
            settle(id, status);
        lock.lock();
    }
}

void MailboxRemover::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    ready_.notify_one();
}

} // namespace host
