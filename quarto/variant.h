// quarto::variant - a small tagged value (empty, integer, floating, narrow or wide text) that converts on request.
//
// The HTTP client reads ports, status codes and lengths with it: a variant built from a text and read back with
// as_integer (atol rules, clamped to the 32-bit range). A text variant owns its heap copy of the text; copies are
// deep. Failures raise quarto::variant::generic (category "variant").
#pragma once

#include <cstdint>
#include <string>

#include "quarto/exception.h"

namespace quarto {

class variant : public variant_exceptions {
public:
    explicit variant(const std::string &text);
    variant(const variant &other);
    variant &operator=(const variant &other);
    ~variant();

    std::int32_t as_integer() const;

private:
    void release() noexcept;

    std::int32_t type_ = 0; // 0 empty, 1 integer, 2 floating, 3 narrow text, 4 wide text
    union {
        std::int64_t integer;
        float floating;
        std::string *text;
        std::wstring *wide_text;
    } value_{};
};

} // namespace quarto
