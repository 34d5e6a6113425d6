// UserSenderLists - the sender's colour in the recipient's own lists: the whole address, then the domain.
#include "router/UserSenderLists.h"

#include <cstdint>

#include "common/NsfNote.h"
#include "common/ScanResultItemNames.h"
#include "common/SenderColor.h"

#include "router/ScanResult.h"
#include "router/UserProfile.h"

// Looks up the domain only when the whole address has no colour, so a white address on a black
// domain ends White. The early return leaves scanResult.from untouched.
void ApplyUserSenderLists(ScanResult &scanResult, NsfNote &note, const UserProfile &profile) {
    if (profile.senderLists.empty() || !note.HasValue(ScanResultItem::From)) {
        scanResult.senderColor = kSenderNone;
        return;
    }
    scanResult.from = note.GetTextItem(ScanResultItem::From);
    std::int32_t color = profile.GetColor(scanResult.from);
    if (color == kSenderNone) {
        const std::size_t at = scanResult.from.find(L'@');
        // Without "@" the same text is looked up again and stays None; an "@" at the very end
        // gives an empty domain, not an exception.
        color = profile.GetColor(at == std::wstring::npos ? scanResult.from : scanResult.from.substr(at + 1));
    }
    scanResult.senderColor = color;
}
