/* MailFileTurns.cpp - entering, leaving and waiting for a note's turn at a mail file; see MailFileTurns.h. */
#include "MailFileTurns.h"

#include <algorithm>
#include <utility>

namespace host {

void MailFileTurns::Enter(NOTEID id, const std::set<std::string> &files) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string &file : files)
        waiting_[file].push_back(id);
    entered_[id] = files;
}

void MailFileTurns::LeaveAll(NOTEID id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entered_.find(id);
    if (it == entered_.end())
        return;
    for (const std::string &file : it->second)
        Remove(file, id);
    entered_.erase(it);
    turn_.notify_all();
}

void MailFileTurns::Leave(const std::string &file, NOTEID id) {
    std::lock_guard<std::mutex> lock(mutex_);
    Remove(file, id);
    if (auto it = entered_.find(id); it != entered_.end())
        it->second.erase(file);
    turn_.notify_all();
}

void MailFileTurns::Remove(const std::string &file, NOTEID id) {
    auto it = waiting_.find(file);
    if (it == waiting_.end())
        return;
    it->second.erase(std::remove(it->second.begin(), it->second.end(), id), it->second.end());
    if (it->second.empty())
        waiting_.erase(it);
}

// A file the note was not entered at (its recipients were looked up differently since) is its turn at once.
MailFileTurns::Turn::Turn(MailFileTurns &turns, std::string file, NOTEID id)
    : turns_(turns), file_(std::move(file)), id_(id) {
    std::unique_lock<std::mutex> lock(turns_.mutex_);
    turns_.turn_.wait(lock, [&] {
        auto it = turns_.waiting_.find(file_);
        return it == turns_.waiting_.end() || it->second.front() == id_ ||
               std::find(it->second.begin(), it->second.end(), id_) == it->second.end();
    });
}

MailFileTurns::Turn::~Turn() {
    turns_.Leave(file_, id_);
}

} // namespace host
