// ErrorBase - the shape every error class of the system shares.
//
// Each product class reports its failures by throwing an error class nested in it and named after it
// (NsfNote::NsfNoteError, ...). All of them derive from ErrorBase, carry one wide message and answer
// "Unknown exception" from what(): the message is reached only through Message() and MessageCStr().
// RV_ERROR_CLASS declares one such class; each is a distinct type, so a handler for one never receives another.
#pragma once

#include <exception>
#include <string>

class ErrorBase : public std::exception {
public:
    explicit ErrorBase(std::wstring message) : message_(std::move(message)) {}
    ErrorBase(const ErrorBase &) = default;
    ErrorBase &operator=(const ErrorBase &) = default;
    ~ErrorBase() override;

    std::wstring Message() const { return message_; }
    // Copies the message into the object's own buffer; the pointer lives until the next call or the object's end.
    const wchar_t *MessageCStr();
    const char *what() const noexcept override;

private:
    std::wstring buffer_;
    std::wstring message_;
};

// Name is a class name, which parentheses would not allow.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define RV_ERROR_CLASS(Name)                                                                                           \
    class Name : public ::ErrorBase {                                                                                  \
    public:                                                                                                            \
        explicit Name(std::wstring message) : ::ErrorBase(std::move(message)) {}                                       \
    }
// NOLINTEND(bugprone-macro-parentheses)
