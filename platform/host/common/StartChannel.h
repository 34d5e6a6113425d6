/* StartChannel.h - the channel on which a task the server waits for says whether it could start, both its ends.
 *
 * The server makes the channel (ForServer), hands the task's end to the task program as descriptor kTaskDescriptor,
 * named by NSTANDIN_READY_FD, and Awaits one line within its budget: the ready word, or the task's reason why it
 * could not start. The task takes its end from that variable (ForTask) and Says its line once; an end that is not
 * there (no server waits) makes Say do nothing. A channel that cannot be made throws StartChannelError with the
 * system's reason; Await never throws and answers every other outcome (a refusal, an end without a word, silence
 * within the budget) as the reason the server logs. */
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace host {

// The descriptor on which a task program finds its start channel.
constexpr int kTaskDescriptor = 3;
// The environment variable that names that descriptor to the task.
constexpr char kStartChannelVariable[] = "NSTANDIN_READY_FD";
// The line a task writes on its start channel once it works.
constexpr char kReadyWord[] = "ready";
// The longest word the server reads from a start channel: the ready word or a task's reason.
constexpr std::size_t kLongestStartWord = 4096;

class StartChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StartChannel {
public:
    using Clock = std::chrono::steady_clock;
    // How the task ended ("with exit status 3") once it has ended by `deadline`; empty when it still runs then.
    using EndingBy = std::function<std::string(Clock::time_point deadline)>;

    // No channel: Await answers at once, Say does nothing.
    StartChannel() = default;
    // The server's end of a new channel, the task's end beside it until TaskStarted.
    static StartChannel ForServer();
    // The task's end, from the value of kStartChannelVariable (null or not a descriptor above the standard streams:
    // no server waits). Nothing the task starts inherits it.
    static StartChannel ForTask(const char *descriptor);

    StartChannel(StartChannel &&other) noexcept;
    StartChannel &operator=(StartChannel &&other) noexcept;
    StartChannel(const StartChannel &) = delete;
    StartChannel &operator=(const StartChannel &) = delete;
    // An end that goes without a word leaves the other side an ended channel.
    ~StartChannel();

    // The server's side: the task's end, to be handed over as kTaskDescriptor; never kTaskDescriptor itself (a
    // descriptor copied onto itself keeps its close-on-exec flag).
    int TaskEnd() const { return task_; }
    // The server's side: the task has its copy; the server's copy of the task's end is closed.
    void TaskStarted();
    // The server's side: empty once the task said it is ready, else why it could not start. A task that ends the
    // channel without a word is asked after through `endingBy`, within the same budget.
    std::string Await(Clock::duration budget, const EndingBy &endingBy);

    // The task's side: whether a server waits for its word.
    bool Waiting() const { return own_ >= 0; }
    // The task's side: says one line (control characters escaped) and closes the channel; a server that has gone
    // away misses the word, nothing more.
    void Say(const std::string &line);

private:
    StartChannel(int own, int task) : own_(own), task_(task) {}
    void Close();

    int own_ = -1;  // this side's end
    int task_ = -1; // the server's side: the task's end until it is handed over
};

} // namespace host
