// Console - the one way the programs write a line to standard output.
//
// Every line goes to std::cout as UTF-8 bytes followed by "\n" and a flush, so narrow and wide output never mix
// stream orientations. Wide text that UTF-8 cannot carry (a lone surrogate) is written as U+FFFD.
#pragma once

#include <string>

class Console {
public:
    static void WriteLine(const std::wstring &text);
    static void WriteLine(const std::string &text); // bytes written as they are (UTF-8 expected)
};
