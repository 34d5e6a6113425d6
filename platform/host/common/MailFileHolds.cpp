/* MailFileHolds.cpp - holds of mail files, their probes and the notes that owe them; see MailFileHolds.h. */
#include "MailFileHolds.h"

#include <algorithm>

namespace host {

MailFileHolds::MailFileHolds(Clock::duration firstBackOff, Clock::duration longestBackOff)
    : firstBackOff_(firstBackOff), longestBackOff_(std::max(firstBackOff, longestBackOff)) {}

void MailFileHolds::Owe(const std::string &file, File &entry, NOTEID id) {
    entry.owing.insert(id);
    owes_[id].insert(file);
}

void MailFileHolds::Unowe(const std::string &file, File &entry, NOTEID id) {
    entry.owing.erase(id);
    entry.toWake.erase(id);
    if (auto it = owes_.find(id); it != owes_.end()) {
        it->second.erase(file);
        if (it->second.empty())
            owes_.erase(it);
    }
}

void MailFileHolds::DropIfIdle(std::map<std::string, File>::iterator it) {
    if (!it->second.held && it->second.owing.empty() && it->second.toWake.empty())
        files_.erase(it);
}

bool MailFileHolds::TryHeld(const std::string &file, File &entry, NOTEID id, Clock::time_point now) {
    if (entry.probe == id)
        return true;
    // Once the back-off has passed, the earliest note that reaches the file probes it, also when Due did not name it
    // (nothing owed the file then).
    if (entry.probe == 0 && now >= entry.nextProbe && (entry.owing.empty() || id <= *entry.owing.begin())) {
        entry.probe = id;
        entry.probeSince = now;
        return true;
    }
    Owe(file, entry, id);
    return false;
}

bool MailFileHolds::MayTry(const std::string &file, NOTEID id, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(file);
    if (it == files_.end() || !it->second.held)
        return true;
    return TryHeld(file, it->second, id, now);
}

bool MailFileHolds::MayStore(const std::string &file, NOTEID id, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(file);
    if (it == files_.end())
        return true;
    File &entry = it->second;
    if (entry.held)
        return TryHeld(file, entry, id, now);
    if (entry.owing.empty() || id <= *entry.owing.begin())
        return true;
    // An earlier note is still to store here: this one comes again once that one is woken.
    Owe(file, entry, id);
    entry.toWake.insert(id);
    return false;
}

bool MailFileHolds::Hold(const std::string &file, NOTEID id, const std::string &cause, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    File &entry = files_[file];
    const bool begins = !entry.held;
    if (begins) {
        entry.held = true;
        entry.cause = cause;
        entry.since = now;
        entry.backOff = firstBackOff_;
    } else {
        entry.backOff = std::min(entry.backOff * 2, longestBackOff_);
    }
    entry.nextProbe = now + entry.backOff;
    entry.probe = 0;
    Owe(file, entry, id);
    // The notes woken before the hold began wait for it too.
    entry.toWake.clear();
    return begins;
}

std::optional<MailFileHolds::Ended> MailFileHolds::Stored(const std::string &file, NOTEID id, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(file);
    if (it == files_.end())
        return std::nullopt;
    File &entry = it->second;
    Unowe(file, entry, id);
    std::optional<Ended> ended;
    if (entry.held) {
        ended = Ended{entry.cause, now - entry.since};
        entry.held = false;
        entry.probe = 0;
        entry.toWake = entry.owing;
    }
    DropIfIdle(it);
    return ended;
}

void MailFileHolds::Settled(const std::string &file, NOTEID id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(file);
    if (it == files_.end())
        return;
    Unowe(file, it->second, id);
    if (it->second.probe == id)
        it->second.probe = 0; // the next note may probe at once: the back-off had passed
    DropIfIdle(it);
}

void MailFileHolds::Forget(NOTEID id) {
    std::lock_guard<std::mutex> lock(mutex_);
    ForgetLocked(id);
}

void MailFileHolds::KeepListed(const std::set<NOTEID> &inMailBox) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<NOTEID> gone;
    for (const auto &[id, files] : owes_)
        if (inMailBox.count(id) == 0)
            gone.push_back(id);
    for (NOTEID id : gone)
        ForgetLocked(id);
}

void MailFileHolds::ForgetLocked(NOTEID id) {
    const auto owed = owes_.find(id);
    const std::set<std::string> files = owed == owes_.end() ? std::set<std::string>{} : owed->second;
    for (const std::string &file : files)
        if (auto it = files_.find(file); it != files_.end()) {
            Unowe(file, it->second, id);
            DropIfIdle(it);
        }
    // A probe that owed nothing more (it had just begun the file's try) is let go too.
    for (auto &[file, entry] : files_)
        if (entry.probe == id)
            entry.probe = 0;
}

std::vector<NOTEID> MailFileHolds::Due(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<NOTEID> due;
    for (auto it = files_.begin(); it != files_.end();) {
        File &entry = it->second;
        if (entry.held) {
            if (entry.probe != 0 && now - entry.probeSince >= longestBackOff_)
                entry.probe = 0; // the probe never came back to the file: another is tried
            if (entry.probe == 0 && now >= entry.nextProbe && !entry.owing.empty()) {
                entry.probe = *entry.owing.begin();
                entry.probeSince = now;
                due.insert(entry.probe);
            }
        } else {
            due.insert(entry.toWake.begin(), entry.toWake.end());
            entry.toWake.clear();
        }
        auto next = std::next(it);
        DropIfIdle(it);
        it = next;
    }
    return {due.begin(), due.end()};
}

} // namespace host
