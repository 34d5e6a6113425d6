// quarto::variant - a small tagged value (empty, integer, floating, narrow or wide text) that converts on request.
//
// The HTTP client reads ports, status codes and lengths with it: a variant built from a text and read back with
// as_integer (atol rules, clamped to the 32-bit range), and POST writes its Content-Length through as_string. A
// text variant owns its heap copy of the text; copies are deep; no operation changes a variant's type. The raw
// bytes of a wide text (data and size) are its UTF-16 units, as the peers of these bytes count them. Failures:
// variant::type_mismatch for the comparison of two types; as_string and as_wstring pass on the code-page
// conversion's failure. Reading a text never fails: an unreadable text gives 0.
#pragma once

#include <cstdint>
#include <string>

#include "quarto/exception.h"

namespace quarto {

class variant : public variant_exceptions {
public:
    variant();
    explicit variant(float value);
    explicit variant(std::uint64_t value);
    explicit variant(std::uint32_t value);
    explicit variant(bool value); // 1 or 0, as an integer
    explicit variant(const std::string &text);
    explicit variant(const std::wstring &text);
    explicit variant(const char *text);    // null: the empty text
    explicit variant(const wchar_t *text); // null: the empty text
    variant(const variant &other);
    variant &operator=(const variant &other);
    ~variant();

    // 0 empty, 1 integer, 2 floating, 3 narrow text, 4 wide text.
    std::int32_t type() const { return type_; }
    // Null when empty; the integer's eight bytes (low first) or the float's four; the first character of a text.
    const void *data() const;
    std::uint64_t size() const;

    std::int32_t as_integer() const;
    std::int64_t as_large() const;
    float as_floating() const;
    // Integers and floats other than 0; texts only when exactly "1".
    bool as_boolean() const;
    // Integers print signed ("%I64d" rules), floats with six decimals, wide texts in the ANSI code page.
    std::string as_string() const;
    std::wstring as_wstring() const;

    // Same types only: unsigned integers, floats, texts by their unsigned character codes.
    bool operator<(const variant &other) const;

private:
    // A wide text and its UTF-16 units, which data and size and the comparison use.
    struct wide_text;

    void release() noexcept;

    std::int32_t type_ = 0;
    union {
        std::uint64_t integer;
        float floating;
        std::string *text;
        wide_text *wide;
    } value_{};
};

} // namespace quarto
