// NumberToWString - decimal text through a wide string stream in the classic locale.
#include "common/NumberToWString.h"

#include <locale>
#include <sstream>

namespace {

template <typename Number> std::wstring Decimal(Number value) {
    std::wostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

} // namespace

std::wstring NumberToWString(const std::int32_t &value) {
    return Decimal(value);
}
std::wstring NumberToWString(const std::uint32_t &value) {
    return Decimal(value);
}
