// quarto::exception_w - wide texts with narrow copies made on demand.
//
// The narrow copies are made once, on the first narrow query, in the ANSI code page without strictness; a
// conversion failure leaves them unmade, so the next narrow query tries again.
#include "quarto/exception_w.h"

#include "quarto/unicode.h"

namespace quarto {

exception_w::exception_w(const std::wstring &message, const std::wstring &category)
    : exception(std::string()), message_w_(message), category_w_(category) {}

exception_w::exception_w(const exception_w &other) = default;

exception_w::~exception_w() = default;

void exception_w::narrow() const {
    if (narrowed_) {
        return;
    }
    narrow_category_ = unicode::to_multibyte(category_w_, 0, false);
    narrow_message_ = unicode::to_multibyte(message_w_, 0, false);
    narrowed_ = true;
}

const char *exception_w::what() const noexcept {
    try {
        narrow();
        narrow_what_ = narrow_category_ + "[" + narrow_message_ + "]";
    } catch (...) {
        narrow_what_.clear();
    }
    return narrow_what_.c_str();
}

const char *exception_w::message() const {
    narrow();
    return narrow_message_.c_str();
}

const char *exception_w::category() const {
    narrow();
    return narrow_category_.c_str();
}

const wchar_t *exception_w::what_w() const {
    what_text_w_ = category_w_ + L"[" + message_w_ + L"]";
    return what_text_w_.c_str();
}

const wchar_t *exception_w::message_w() const {
    return message_w_.c_str();
}

const wchar_t *exception_w::category_w() const {
    return category_w_.c_str();
}

} // namespace quarto
