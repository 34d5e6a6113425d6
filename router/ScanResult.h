// ScanResult - the verdict of one incoming mail note as the SMTP extension wrote it in items.
//
// Load reads the presence flags, the probability and language numbers and the sender and recipient texts from the
// note it was built over; ToString gives the indented trace block of the debug log. Load catches nothing: a number
// item of another type leaves it as NsfNote::NsfNoteInvalidItemType, a From or To item that is no single text as
// NsfNote::NsfNoteError, with the fields read before it set.
#pragma once

#include <cstdint>
#include <string>

#include "common/SenderColor.h"

class NsfNote;

class ScanResult {
public:
    explicit ScanResult(NsfNote &note) : note(&note) {}

    void Load();
    std::wstring ToString(std::int32_t indent) const;

    bool sorted = false;
    bool spam = false;
    bool infected = false;
    bool languageMove = false;
    bool scanned = false;
    bool caughtInSenderFilter = false;
    std::uint32_t spamProbability = 0;
    std::uint32_t language = 0;
    // The sender's SenderColor in the recipient's own lists.
    std::int32_t senderColor = kSenderNone;
    std::wstring from;
    std::wstring to;
    NsfNote *note;
};

// The item number truncated toward zero and kept to its low 32 bits; 0 for a value beyond the 64-bit range.
std::uint32_t TruncatedItemNumber(double value);
