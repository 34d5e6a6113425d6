// ScanResultItemNames - the names of the verdict items on a mail note, for the SMTP extension that writes them and
// the mail-file hook that reads, marks and removes them.
//
// One name per item, each the exact text under which the item is stored: the two libraries meet only on the note,
// so a name spelt differently on one side is an item the other never sees. The texts are the stored names as they
// are, "RavelinSPAMProbabilty" and "RavelinCaughtInSenderfilter" included: a corrected spelling would be another
// item. Names only: nothing here fails.
#pragma once

namespace ScanResultItem {

// Written by the SMTP extension.
inline constexpr const char *Processed = "RavelinProcessed";
inline constexpr const char *Scanned = "RavelinScanned";
inline constexpr const char *Spam = "RavelinSPAM";
inline constexpr const char *SpamProbability = "RavelinSPAMProbabilty";
inline constexpr const char *Language = "RavelinLanguage";
inline constexpr const char *Move = "RavelinMove";
inline constexpr const char *CaughtInSenderFilter = "RavelinCaughtInSenderfilter";
inline constexpr const char *FileInfection = "RavelinFileInfection";
inline constexpr const char *FileInfected = "RavelinFileInfected";
inline constexpr const char *From = "RavelinFrom";
inline constexpr const char *To = "RavelinTo";
// The hook's own mark on a message it files or deletes.
inline constexpr const char *Sorted = "RavelinSorted";
// Written by neither library today; the hook still removes them with the others.
inline constexpr const char *ScanningEngineServer = "RavelinScanningEngineServer";
inline constexpr const char *ValidReceiver = "RavelinValidReceiver";
inline constexpr const char *Reject = "RavelinReject";

} // namespace ScanResultItem
