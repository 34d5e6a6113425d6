// Console - UTF-8 lines on standard output.
#include "quarto/console.h"

#include "quarto/unicode.h"

#include <iostream>

void Console::WriteLine(const std::wstring& text) { WriteLine(quarto::unicode::to_multibyte(text, 65001)); }

void Console::WriteLine(const std::string& text) {
    std::cout << text << '\n';
    std::cout.flush();
}
