// EmRecord - the copy of one Extension Manager call that a handler works on.
//
// Only a record of the SMTP accept event is copied: its notification type, its four argument slots (the second is
// the handle of the message note) and, for an after notification, its status with the status text. Any other record
// leaves the copy invalid and its arguments unread. Nothing fails but the standard allocation failure.
#pragma once

#include <string>

#include "domino/types.h"

class EmRecord {
public:
    explicit EmRecord(const EMRECORD *record);

    const DWORD *argumentCursor = nullptr;
    DWORD firstArgument = 0;
    NOTEHANDLE noteHandle = NULLHANDLE;
    DWORD thirdArgument = 0;
    DWORD fourthArgument = 0;
    WORD status = 0;
    std::wstring statusText;
    WORD notificationType = 0;
    bool valid = false;
};
