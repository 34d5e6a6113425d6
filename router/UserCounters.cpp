// UserCounters - read, add one, write back; the counters of one message.
#include "router/UserCounters.h"

#include "common/ConfigurationDocumentItems.h"
#include "common/NsfNote.h"
#include "common/TextEncoding.h"

#include "router/ScanResult.h"

// Raises number items on an open note, every counter passing through RaiseUserCounter. It compares
// the note's count of failed reads before and after its own read, so an earlier failure on the
// same note does not refuse this counter. UpdateUserStatistics builds on it directly, because the
// bool wrappers drop the failure text.
CounterRaise RaiseUserCounter(NsfNote &note, const std::string &itemName, std::wstring &failure) {
    const std::size_t failedReads = note.FailedReads();
    // Stays 0 for an absent or empty item, so the first raise writes 1; a stored 4 becomes 5.
    NUMBER value = 0.0;
    try {
        if (note.HasValue(itemName))
            value = note.GetNumberItem(itemName);
    } catch (NsfNote::NsfNoteInvalidItemType) {
        return CounterRaise::NotANumber;
    } catch (NsfNote::NsfNoteItemNotPresent) {
        // Thrown only for a read the API failed, which the note remembers.
    }
    // A counter the API could not read looks absent: written as 1, the user's count would be lost.
    if (note.FailedReads() != failedReads) {
        failure = L"Could not read item: " + note.ReadFailure();
        return CounterRaise::Refused;
    }
    try {
        note.SetNumberItem(itemName, value + 1.0);
    } catch (NsfNote::DominoApiError error) {
        failure = L"Could not write item: Item \"" + NarrowToWide(itemName) + L"\": " + error.Message();
        return CounterRaise::Refused;
    }
    return CounterRaise::Raised;
}

bool IncrementUserCounter(NsfNote &note, const std::string &itemName) {
    std::wstring failure;
    // NotANumber and Refused both answer false here.
    return RaiseUserCounter(note, itemName, failure) == CounterRaise::Raised;
}

bool IncrementIncomingCounter(NsfNote &note) {
    return IncrementUserCounter(note, UserProfileItem::Incoming);
}
bool IncrementSpamCounter(NsfNote &note) {
    return IncrementUserCounter(note, UserProfileItem::Spam);
}
bool IncrementLanguageCounter(NsfNote &note) {
    return IncrementUserCounter(note, UserProfileItem::Language);
}

std::wstring UpdateUserStatistics(NsfNote &profileNote, const ScanResult &scanResult) {
    std::wstring failure;
    const auto raise = [&](const char *item) {
        std::wstring refused;
        // Keeps the first refusal while later raises still run; NotANumber leaves failure empty,
        // so it does not keep the caller from storing the note.
        if (RaiseUserCounter(profileNote, item, refused) == CounterRaise::Refused && failure.empty())
            failure = refused;
    };
    raise(UserProfileItem::Incoming);
    // Spam wins over language: a message with both flags adds 1 to incoming and 1 to spam, and
    // none to language.
    if (scanResult.spam) {
        raise(UserProfileItem::Spam);
    } else if (scanResult.languageMove) {
        raise(UserProfileItem::Language);
    }
    return failure;
}
