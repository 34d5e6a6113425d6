// what_of - the what() text of the library exception a call raises, for tests that pin class and message at once.
#pragma once

#include <string>

#include "quarto/exception.h"

namespace quarto_test {

// "no exception" when the call returns normally.
template <typename F> std::string what_of(F &&call) {
    try {
        call();
    } catch (const quarto::exception &e) {
        return e.what();
    }
    return "no exception";
}

} // namespace quarto_test
