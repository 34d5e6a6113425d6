// quarto::variant - construction, deep copy, release, raw bytes, the conversions and the ordering.
//
// Texts are read with the atol rules of quarto::text (parse_int32, parse_int64) and with "%f" for floats; a wide
// text is read through its ASCII characters, as any other character ends a number. A type code outside 0 to 4
// cannot be built; the conversions still refuse one with the messages of their family.
#include "quarto/variant.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cwchar>

#include "quarto/text.h"
#include "quarto/unicode.h"

namespace quarto {

namespace {

constexpr std::int32_t kEmpty = 0;
constexpr std::int32_t kInteger = 1;
constexpr std::int32_t kFloating = 2;
constexpr std::int32_t kText = 3;
constexpr std::int32_t kWideText = 4;
constexpr std::int32_t kAnsiPage = 0;

// The characters a number can be made of; every other one ends the number as a non-digit does.
std::string ascii_for_number(const std::wstring &text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (wchar_t c : text) {
        narrow += (c > 0 && c < 0x80) ? static_cast<char>(c) : '\x01';
    }
    return narrow;
}

float read_float(const std::string &text) {
    float value = 0;
    return std::sscanf(text.c_str(), "%f", &value) == 1 ? value : 0.0f;
}

float read_float(const std::wstring &text) {
    float value = 0;
    return std::swscanf(text.c_str(), L"%f", &value) == 1 ? value : 0.0f;
}

// Cut toward zero; from 2^63 on through the unsigned range, beyond it and for NaN the nearest defined value.
std::int64_t truncated(float value) {
    constexpr float two_to_63 = 9223372036854775808.0f;
    constexpr float two_to_64 = 18446744073709551616.0f;
    if (std::isnan(value)) {
        return 0;
    }
    if (value < -two_to_63) {
        return INT64_MIN;
    }
    if (value < two_to_63) {
        return static_cast<std::int64_t>(value);
    }
    if (value < two_to_64) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(value));
    }
    return -1; // all bits set, as the largest unsigned value
}

} // namespace

struct variant::wide_text {
    explicit wide_text(const std::wstring &value) : text(value), units(unicode::to_utf16(value)) {}
    std::wstring text;
    std::u16string units;
};

variant::variant() = default;

variant::variant(float value) : type_(kFloating) {
    value_.floating = value;
}

variant::variant(std::uint64_t value) : type_(kInteger) {
    value_.integer = value;
}

variant::variant(std::uint32_t value) : variant(static_cast<std::uint64_t>(value)) {}

variant::variant(bool value) : variant(static_cast<std::uint64_t>(value ? 1 : 0)) {}

variant::variant(const std::string &text) : type_(kText) {
    value_.text = new std::string(text);
}

variant::variant(const std::wstring &text) : type_(kWideText) {
    value_.wide = new wide_text(text);
}

variant::variant(const char *text) : variant(text != nullptr ? std::string(text) : std::string()) {}

variant::variant(const wchar_t *text) : variant(text != nullptr ? std::wstring(text) : std::wstring()) {}

variant::variant(const variant &other) : type_(other.type_) {
    if (type_ == kText) {
        value_.text = new std::string(*other.value_.text);
    } else if (type_ == kWideText) {
        value_.wide = new wide_text(*other.value_.wide);
    } else {
        value_ = other.value_;
    }
}

variant &variant::operator=(const variant &other) {
    if (this != &other) {
        variant copy(other);
        release();
        type_ = copy.type_;
        value_ = copy.value_;
        copy.type_ = kEmpty; // the copy's string now belongs to this object
    }
    return *this;
}

variant::~variant() {
    release();
}

void variant::release() noexcept {
    if (type_ == kText) {
        delete value_.text;
    } else if (type_ == kWideText) {
        delete value_.wide;
    }
    type_ = kEmpty;
}

const void *variant::data() const {
    switch (type_) {
    case kEmpty:
        return nullptr;
    case kText:
        return value_.text->data();
    case kWideText:
        return value_.wide->units.data();
    default:
        return &value_;
    }
}

std::uint64_t variant::size() const {
    switch (type_) {
    case kEmpty:
        return 0;
    case kInteger:
        return sizeof value_.integer;
    case kFloating:
        return sizeof value_.floating;
    case kText:
        return value_.text->size();
    case kWideText:
        return value_.wide->units.size() * sizeof(char16_t);
    default:
        throw type_mismatch("size() failed");
    }
}

std::int32_t variant::as_integer() const {
    switch (type_) {
    case kEmpty:
        return 0;
    case kInteger:
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value_.integer & 0xFFFFFFFF));
    case kFloating: {
        // Cut toward zero; beyond the 32-bit range the nearest limit, as the conversion would otherwise be undefined.
        double v = value_.floating;
        if (!(v == v)) {
            return 0;
        }
        if (v >= 2147483647.0) {
            return 2147483647;
        }
        if (v <= -2147483648.0) {
            return -2147483647 - 1;
        }
        return static_cast<std::int32_t>(v);
    }
    case kText:
        return text::parse_int32(value_.text->c_str());
    case kWideText:
        return text::parse_int32(ascii_for_number(value_.wide->text).c_str());
    default:
        throw generic("as_integer() failed");
    }
}

std::int64_t variant::as_large() const {
    switch (type_) {
    case kEmpty:
        return 0;
    case kInteger:
        return static_cast<std::int64_t>(value_.integer);
    case kFloating:
        return truncated(value_.floating);
    case kText:
        return text::parse_int64(value_.text->c_str());
    case kWideText:
        return text::parse_int64(ascii_for_number(value_.wide->text).c_str());
    default:
        throw generic("as_large() failed");
    }
}

float variant::as_floating() const {
    switch (type_) {
    case kEmpty:
        return 0;
    case kInteger:
        return static_cast<float>(value_.integer);
    case kFloating:
        return value_.floating;
    case kText:
        return read_float(*value_.text);
    case kWideText:
        return read_float(value_.wide->text);
    default:
        throw generic("as_floating() failed");
    }
}

bool variant::as_boolean() const {
    switch (type_) {
    case kEmpty:
        return false;
    case kInteger:
        return value_.integer != 0;
    case kFloating:
        return value_.floating != 0.0f; // a NaN is not equal to 0: true
    case kText:
        return *value_.text == "1";
    case kWideText:
        return value_.wide->text == L"1";
    default:
        throw generic("as_boolean() failed");
    }
}

std::string variant::as_string() const {
    switch (type_) {
    case kEmpty:
        return {};
    case kInteger:
        // Signed: values of 2^63 and above print negative.
        return text::format("%" PRId64, static_cast<std::int64_t>(value_.integer));
    case kFloating:
        return text::format("%f", static_cast<double>(value_.floating));
    case kText:
        return *value_.text;
    case kWideText:
        return unicode::to_multibyte(value_.wide->text, kAnsiPage);
    default:
        throw generic("as_string() failed");
    }
}

std::wstring variant::as_wstring() const {
    if (type_ == kWideText) {
        return value_.wide->text;
    }
    return unicode::to_wide(as_string(), kAnsiPage);
}

bool variant::operator<(const variant &other) const {
    if (type_ != other.type_) {
        throw type_mismatch("operator <() failed");
    }
    switch (type_) {
    case kEmpty:
        return false;
    case kInteger:
        return value_.integer < other.value_.integer;
    case kFloating:
        return value_.floating < other.value_.floating;
    case kText:
        return *value_.text < *other.value_.text; // char_traits<char> compares as unsigned bytes
    case kWideText:
        return value_.wide->units < other.value_.wide->units;
    default:
        throw type_mismatch("operator <() failed");
    }
}

} // namespace quarto
