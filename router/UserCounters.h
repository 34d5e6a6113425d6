// UserCounters - the per-user message counters on an open "rvProfile" profile note.
//
// Each raise reads the number item (absent or empty counts as 0), adds 1 and writes it back on the note in memory;
// the caller opens, stores and closes the note. A raise whose item holds no number or cannot be written answers
// false and leaves the item as it was; nothing is thrown or logged. UpdateUserStatistics raises the counters of one
// message, each on its own, so one bad item does not stop the others.
#pragma once

#include <string>

class NsfNote;
class ScanResult;

bool IncrementUserCounter(NsfNote &note, const std::string &itemName);
bool IncrementIncomingCounter(NsfNote &note);
bool IncrementSpamCounter(NsfNote &note);
bool IncrementLanguageCounter(NsfNote &note);
// The counters of one message: incoming, then spam or else language when the verdict says so.
void UpdateUserStatistics(NsfNote &profileNote, const ScanResult &scanResult);
