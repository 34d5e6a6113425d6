/* WorkQueue.cpp - the router's queue of mail.box notes; see WorkQueue.h. */
#include "WorkQueue.h"

#include <iterator>

namespace host {

std::vector<NOTEID> WorkQueue::Fresh(const std::vector<NOTEID> &listed, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::set<NOTEID> inMailBox(listed.begin(), listed.end());
    for (auto it = done_.begin(); it != done_.end();)
        it = inMailBox.count(*it) != 0 ? std::next(it) : done_.erase(it);
    for (auto it = later_.begin(); it != later_.end();)
        it = inMailBox.count(it->first) != 0 ? std::next(it) : later_.erase(it);
    std::vector<NOTEID> fresh;
    for (NOTEID id : listed) {
        if (busy_.count(id) != 0 || done_.count(id) != 0)
            continue;
        if (auto later = later_.find(id); later != later_.end() && later->second > now)
            continue;
        fresh.push_back(id);
    }
    return fresh;
}

void WorkQueue::Offer(const std::vector<NOTEID> &fresh) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (NOTEID id : fresh) {
        if (!busy_.insert(id).second)
            continue;
        later_.erase(id);
        queue_.push_back(id);
    }
    ready_.notify_all();
}

bool WorkQueue::Take(NOTEID &id) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty())
        return false;
    id = queue_.front();
    queue_.pop_front();
    return true;
}

void WorkQueue::Finished(NOTEID id) {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_.erase(id);
    woken_.erase(id);
    done_.insert(id);
}

void WorkQueue::Later(NOTEID id, Clock::time_point when) {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_.erase(id);
    woken_.erase(id); // its try comes anyway
    later_[id] = when;
}

void WorkQueue::Park(NOTEID id) {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_.erase(id);
    later_[id] = woken_.erase(id) != 0 ? Clock::time_point::min() : Clock::time_point::max();
}

void WorkQueue::Wake(const std::vector<NOTEID> &ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (NOTEID id : ids) {
        if (auto it = later_.find(id); it != later_.end())
            it->second = Clock::time_point::min();
        else if (busy_.count(id) != 0)
            woken_.insert(id);
    }
}

void WorkQueue::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
    ready_.notify_all();
}

} // namespace host
