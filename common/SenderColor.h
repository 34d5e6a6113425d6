// SenderColor - the colour that a sender list gives a message's sender: on a black list, on a white list, or on none.
//
// The global sender filter, the users' own lists and the scan results of both libraries carry it as a signed 32-bit
// number; SenderListTypeName names the same value read unsigned ("Black", "White", anything else "None"). The
// sender-filter documents of the configuration database number their colours their own way (see SenderFilterCache).
#pragma once

#include <cstdint>
#include <string>

enum SenderColor : std::int32_t {
    kSenderBlack = 0,
    kSenderWhite = 1,
    kSenderNone = 2,
};

// 0 "Black", 1 "White", every other value "None".
std::wstring SenderListTypeName(std::uint32_t type);
