// UserCounters - the per-user message counters on an open "rvProfile" profile note.
//
// Each raise reads the number item (absent or empty counts as 0), adds 1 and writes it back on the note in memory;
// the caller opens, stores and closes the note. A raise whose item holds no number, cannot be read or cannot be
// written answers false and leaves the item as it was; nothing is thrown or logged. UpdateUserStatistics raises the
// counters of one message, each on its own, so an item that holds no number does not stop the others; it answers the
// API's first failure to read or write a counter, for which the caller must not store the note: the count stored would
// be wrong, or the message remembered as counted without its count.
#pragma once

#include <string>

class NsfNote;
class ScanResult;

// What a raise did: Raised, NotANumber (the item holds another type and stays), or Refused: the API failed to read
// or write the counter, and failure names it ("Could not read item: " + the note's ReadFailure, or "Could not write
// item: Item "<name>": " + the status text).
enum class CounterRaise { Raised, NotANumber, Refused };
CounterRaise RaiseUserCounter(NsfNote &note, const std::string &itemName, std::wstring &failure);

bool IncrementUserCounter(NsfNote &note, const std::string &itemName);
bool IncrementIncomingCounter(NsfNote &note);
bool IncrementSpamCounter(NsfNote &note);
bool IncrementLanguageCounter(NsfNote &note);
// The counters of one message: incoming, then spam or else language when the verdict says so. Answers the failure of
// the first raise the API refused, empty when none was.
std::wstring UpdateUserStatistics(NsfNote &profileNote, const ScanResult &scanResult);
