// SenderColor - the name of a sender-list colour (see SenderColor.h).
#include "common/SenderColor.h"

std::wstring SenderListTypeName(std::uint32_t type) {
    switch (type) {
    case kSenderBlack:
        return L"Black";
    case kSenderWhite:
        return L"White";
    default:
        return L"None";
    }
}
