// quarto::exception - the base's storage, the category chain and the what() text.
//
// The what-text is a cache rebuilt on every call of what(); message and category never change after construction.
// Allocation failures while building a text pass on as std::bad_alloc, except in what(), which must not throw and
// then answers with the category alone.
#include "quarto/exception.h"

namespace quarto {

exception::exception(const std::string &message) : std::exception(), message_(message) {}

exception::exception(const exception &other)
    : std::exception(other), what_text_(other.what_text_), message_(other.message_), category_(other.category_) {}

exception::~exception() = default;

const char *exception::what() const noexcept {
    try {
        std::string text;
        text.reserve(category_.size() + message_.size() + 2);
        text += category_;
        text += '[';
        text += message_;
        text += ']';
        what_text_.swap(text);
        return what_text_.c_str();
    } catch (...) {
        return category_.c_str();
    }
}

const char *exception::message() const {
    return message_.c_str();
}

const char *exception::category() const {
    return category_.c_str();
}

void exception::extend_category(const char *text) {
    if (!category_.empty()) {
        category_ += '.';
    }
    category_ += text;
}

} // namespace quarto
