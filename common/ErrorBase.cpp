// ErrorBase - out-of-line members of the error-class shape.
#include "common/ErrorBase.h"

ErrorBase::~ErrorBase() = default;

const wchar_t *ErrorBase::MessageCStr() {
    buffer_ = message_;
    return buffer_.c_str();
}

const char *ErrorBase::what() const noexcept {
    return "Unknown exception";
}
