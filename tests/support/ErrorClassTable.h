// ErrorClassTable - checks a list of error classes against the shape they all share.
//
// For every class: thrown and caught by value as its own class, copied, carrying its wide message through Message()
// and MessageCStr(), answering "Unknown exception" from what(), reachable as std::exception, and never received by a
// handler for any other class of the list. Used by the error-class tests of every folder.
#pragma once

#include <cstring>
#include <exception>
#include <string>
#include <type_traits>
#include <typeinfo>

#include <gtest/gtest.h>

template <class... Errors> class ErrorClassTable {
public:
    static void Check() { (CheckOne<Errors>(), ...); }

private:
    template <class Error> static void CheckOne() {
        static_assert(std::is_base_of_v<std::exception, Error>);
        const char *name = typeid(Error).name();
        const std::wstring message =
            L"Could not open note: \u00FCber [" + std::wstring(name, name + std::strlen(name)) + L"]";

        bool caught = false;
        try {
            throw Error(message);
        } catch (Error error) {
            Error copy(error);
            caught = true;
            EXPECT_EQ(copy.Message(), message) << name;
            EXPECT_EQ(std::wstring(copy.MessageCStr()), message) << name;
            EXPECT_STREQ(copy.what(), "Unknown exception") << name;
        }
        EXPECT_TRUE(caught) << name;

        try {
            throw Error(L"");
        } catch (const std::exception &error) {
            EXPECT_STREQ(error.what(), "Unknown exception") << name;
        }
        (ExpectNotCaughtBy<Error, Errors>(), ...);
    }

    template <class Thrown, class Handler> static void ExpectNotCaughtBy() {
        if constexpr (!std::is_same_v<Thrown, Handler>) {
            bool wrong = false;
            bool right = false;
            try {
                try {
                    throw Thrown(L"x");
                } catch (Handler) {
                    wrong = true;
                }
            } catch (Thrown thrown) {
                right = thrown.Message() == L"x";
            }
            EXPECT_FALSE(wrong) << typeid(Thrown).name() << " caught as " << typeid(Handler).name();
            EXPECT_TRUE(right) << typeid(Thrown).name();
        }
    }
};
