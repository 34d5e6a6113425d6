// ScanResultWriters - the writers of the verdict items on an incoming message's note.
//
// WriteAddresses sets the sender's and recipient's addresses that every scanned message carries. WriteScanResult
// chooses the verdict of a message (language, black-listed sender, spam probability, nothing for a white-listed
// sender, then the infection when marked) and calls its writer. Each writer sets its items in a fixed order; a refused
// item is logged at level 0 with the writer's own prefix (WriteAddresses leaves that to its caller) and the
// NsfNote::DominoApiError is thrown on unchanged, leaving the items set before it on the note. Log texts are built
// only when the level admits them.
#pragma once

#include <cstdint>
#include <string>

class Logger;
class MessageScanResult;
class NsfNote;
class RVLConfiguration;

void WriteScanResult(NsfNote &note, const MessageScanResult &result, const RVLConfiguration &configuration,
                     Logger &logger);
// RavelinFrom, then RavelinTo, the bytes as given (an empty address is an empty item).
void WriteAddresses(NsfNote &note, const std::string &sender, const std::string &recipient);
// RavelinProcessed, RavelinScanned, RavelinSPAMProbabilty and, at or above the threshold, RavelinSPAM.
void WriteSpamResult(NsfNote &note, std::int32_t probability, const RVLConfiguration &configuration, Logger &logger);
void LogProbability(std::int32_t probability, Logger &logger);
// RavelinScanned, RavelinLanguage and, when the language action files or deletes, RavelinMove.
void WriteLanguageResult(NsfNote &note, std::int32_t language, const RVLConfiguration &configuration, Logger &logger);
// RavelinScanned and RavelinCaughtInSenderfilter.
void WriteSenderFilterResult(NsfNote &note, Logger &logger);
// RavelinFileInfection and RavelinFileInfected, as UTF-8.
void WriteVirusResult(NsfNote &note, const std::wstring &infectedFile, const std::wstring &virusInfection,
                      Logger &logger);
