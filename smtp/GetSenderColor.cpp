// GetSenderColor - address, then domain.
#include "smtp/GetSenderColor.h"

#include "common/Logger.h"
#include "common/SenderColor.h"
#include "common/SenderFilterCache.h"
#include "common/TextEncoding.h"
#include "common/TextHelpers.h"

void GetSenderColor(const std::string &sender, std::int32_t &colour, const SenderFilterCache &filter, Logger &logger) {
    // Up to the first zero byte, as a C string would end; the bytes are UTF-8, as the API hands out its text.
    std::wstring address = NarrowToWide(std::string(sender.c_str()));
    LowerCase(address);
    const std::size_t at = address.find(L'@');
    const std::wstring domain = at == std::wstring::npos ? address : address.substr(at + 1);
    std::int32_t addressColour = kSenderNone;
    std::int32_t domainColour = kSenderNone;
    filter.GetColor(address, addressColour);
    filter.GetColor(domain, domainColour);
    colour = addressColour != kSenderNone ? addressColour : domainColour;
    if (logger.level >= LogLevel::Debug) {
        logger.Log(L"The color of the message was: " + SenderListTypeName(static_cast<std::uint32_t>(colour)), false,
                   true, 4);
    }
}
