// Console - UTF-8 lines on standard output.
//
// Wide text is encoded as UTF-8 (a lone surrogate as U+FFFD); every line is flushed at once so that lines of
// several writers and of child programs keep their order.
#include "quarto/console.h"

#include <iostream>

#include "quarto/unicode.h"

void Console::WriteLine(const std::wstring &text) {
    WriteLine(quarto::unicode::to_multibyte(text, quarto::unicode::utf8_code_page));
}

void Console::WriteLine(const std::string &text) {
    std::cout << text << '\n';
    std::cout.flush();
}
