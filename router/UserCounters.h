// UserCounters - the per-user message counters on an open "rvProfile" profile note.
//
// Each raise reads the number item (absent or empty counts as 0), adds 1 and writes it back on the note in memory;
// the caller opens, stores and closes the note. A raise whose item holds no number or cannot be written answers
// false and leaves the item as it was; nothing is thrown or logged.
#pragma once

#include <string>

class NsfNote;

bool IncrementUserCounter(NsfNote &note, std::string itemName);
bool IncrementIncomingCounter(NsfNote &note);
bool IncrementSpamCounter(NsfNote &note);
bool IncrementLanguageCounter(NsfNote &note);
