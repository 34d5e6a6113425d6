// quarto::exception_w - an exception of the quarto family whose message and category are wide text.
//
// It answers the wide queries (what_w, message_w, category_w) from its wide texts and the narrow ones of
// quarto::exception from narrow copies made on the first narrow query, in the ANSI code page and without
// strictness, so an unmappable character becomes the default character rather than an error. A conversion that
// fails all the same raises its quarto::unicode exception from the narrow query, and the next query tries again.
#pragma once

#include <string>

#include "quarto/exception.h"

namespace quarto {

class exception_w : public exception {
public:
    exception_w(const std::wstring &message, const std::wstring &category);
    exception_w(const exception_w &other);
    ~exception_w() override;

    // what() cannot report a conversion failure; it then answers with the texts narrowed so far.
    const char *what() const noexcept override;
    const char *message() const override;
    const char *category() const override;
    virtual const wchar_t *what_w() const;
    virtual const wchar_t *message_w() const;
    virtual const wchar_t *category_w() const;

private:
    void narrow() const;

    mutable std::wstring what_text_w_;
    std::wstring message_w_;
    std::wstring category_w_;
    mutable std::string narrow_what_;
    mutable std::string narrow_message_;
    mutable std::string narrow_category_;
    mutable bool narrowed_ = false;
};

} // namespace quarto
