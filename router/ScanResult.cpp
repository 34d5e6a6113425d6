// ScanResult - reading the verdict items and the trace text.
#include "router/ScanResult.h"

#include <cmath>
#include <stdexcept>

#include "common/NsfNote.h"
#include "common/NumberToWString.h"
#include "common/ProcessAndTextHelpers.h"
#include "common/ScanResultItemNames.h"
#include "common/SenderColor.h"
#include "common/TextHelpers.h"

// Copies the items of one note into plain fields and later prints those fields as trace text.
// Until Load has run, the fields hold their defaults, which read like a message that was never
// scanned. The text is built from the fields alone, so it also shows what was changed after
// loading, such as senderColor, which Load does not touch. Number items pass through the
// conversion below on their way into the unsigned fields.
std::uint32_t TruncatedItemNumber(double value) {
    // A value outside the signed 64-bit range, or not a number, has no truncation: it is held as 0.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
        return 0;
    // The range test has to come first, since converting a double outside the 64-bit range is
    // undefined. Examples: 4294967297.9 becomes 4294967297 and is kept as 1; -1.0 is kept as
    // 4294967295.
    const auto whole = static_cast<std::int64_t>(value);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole) & 0xFFFFFFFFu);
}

void ScanResult::Load() {
    // The flags rest on presence alone; what an item contains is not compared here.
    spam = note->HasItem(ScanResultItem::Spam);
    infected = note->HasItem(ScanResultItem::FileInfection);
    languageMove = note->HasItem(ScanResultItem::Move);
    scanned = note->HasItem(ScanResultItem::Scanned);
    caughtInSenderFilter = note->HasItem(ScanResultItem::CaughtInSenderFilter);
    sorted = note->HasItem(ScanResultItem::Sorted);
    // An absent number is held as 0, so the field cannot tell it from a stored 0.
    spamProbability = note->HasValue(ScanResultItem::SpamProbability)
                          ? TruncatedItemNumber(note->GetNumberItem(ScanResultItem::SpamProbability))
                          : 0;
    language = note->HasValue(ScanResultItem::Language)
                   ? TruncatedItemNumber(note->GetNumberItem(ScanResultItem::Language))
                   : 0;
    from = note->HasValue(ScanResultItem::From) ? note->GetTextItem(ScanResultItem::From) : std::wstring();
    to = note->HasValue(ScanResultItem::To) ? note->GetTextItem(ScanResultItem::To) : std::wstring();
}

std::wstring ScanResult::ToString(std::int32_t indent) const {
    // Tested before the cast below, which would turn -1 into an enormous tab count.
    if (indent < 0)
        throw std::length_error("negative indent");
    const std::wstring prefix = L"\n" + std::wstring(static_cast<std::size_t>(indent), L'\t');
    std::wstring text;
    text += prefix + L"Scan result:";
    text += prefix + L"From(" + EscapeControlCharacters(from) + L")";
    text += prefix + L"To(" + EscapeControlCharacters(to) + L")";
    text += prefix + L"Message marked as SPAM(" + YesNoText(spam) + L")";
    text += prefix + L"Message is infected(" + YesNoText(infected) + L")";
    text += prefix + L"Move beacause of language(" + YesNoText(languageMove) + L")";
    text += prefix + L"Message scanned by Ravelin(" + YesNoText(scanned) + L")";
    text += prefix + L"Handled by router(" + YesNoText(sorted) + L")";
    text += prefix + L"Message Spamprobability(" + NumberToWString(spamProbability) + L")";
    text += prefix + L"Language(" + NumberToWString(language) + L")";
    text += prefix + L"Color(" + SenderListTypeName(static_cast<std::uint32_t>(senderColor)) + L")";
    return text;
}
