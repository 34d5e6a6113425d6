// UserCounters - read, add one, write back; the counters of one message.
#include "router/UserCounters.h"

#include "common/ConfigurationDocumentItems.h"
#include "common/NsfNote.h"

#include "router/ScanResult.h"

bool IncrementUserCounter(NsfNote &note, const std::string &itemName) {
    try {
        NUMBER value = 0.0;
        if (note.HasValue(itemName))
            value = note.GetNumberItem(itemName);
        note.SetNumberItem(itemName, value + 1.0);
        return true;
    } catch (NsfNote::DominoApiError) {
    } catch (NsfNote::NsfNoteInvalidItemType) {
    } catch (NsfNote::NsfNoteItemNotPresent) {
    }
    return false;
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

void UpdateUserStatistics(NsfNote &profileNote, const ScanResult &scanResult) {
    IncrementIncomingCounter(profileNote);
    if (scanResult.spam) {
        IncrementSpamCounter(profileNote);
    } else if (scanResult.languageMove) {
        IncrementLanguageCounter(profileNote);
    }
}
