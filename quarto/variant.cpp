// quarto::variant - construction, deep copy, release and integer reading.
//
// Texts are read with the atol rules of quarto::text::parse_int32; a floating value is cut toward zero and held to
// the 32-bit range. A type code outside 0 to 4 raises variant::generic "as_integer() failed".
#include "quarto/variant.h"

#include "quarto/text.h"

namespace quarto {

variant::variant(const std::string &text) : type_(3) {
    value_.text = new std::string(text);
}

variant::variant(const variant &other) : type_(other.type_) {
    if (type_ == 3) {
        value_.text = new std::string(*other.value_.text);
    } else if (type_ == 4) {
        value_.wide_text = new std::wstring(*other.value_.wide_text);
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
        copy.type_ = 0; // the copy's string now belongs to this object
    }
    return *this;
}

variant::~variant() {
    release();
}

void variant::release() noexcept {
    if (type_ == 3) {
        delete value_.text;
    } else if (type_ == 4) {
        delete value_.wide_text;
    }
    type_ = 0;
}

std::int32_t variant::as_integer() const {
    switch (type_) {
    case 0:
        return 0;
    case 1:
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value_.integer & 0xFFFFFFFF));
    case 2: {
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
    case 3:
        return text::parse_int32(value_.text->c_str());
    case 4: {
        // The same reading on the wide text: characters outside ASCII end the number like any other non-digit.
        std::string narrow;
        narrow.reserve(value_.wide_text->size());
        for (wchar_t c : *value_.wide_text) {
            narrow += (c > 0 && c < 0x80) ? static_cast<char>(c) : '\x01';
        }
        return text::parse_int32(narrow.c_str());
    }
    default:
        throw generic("as_integer() failed");
    }
}

} // namespace quarto
