/*
 * Checks the exception classes that RV_ERROR_CLASS declares: the wide message is reached through
 * Message and MessageCStr while what() stays generic, and to a handler each class is a type of its
 * own.
 */
#include "common/ErrorBase.h"

#include <gtest/gtest.h>

namespace {
RV_ERROR_CLASS(FirstError);
RV_ERROR_CLASS(SecondError);
} // namespace

TEST(ErrorBase, CarriesMessageButNotInWhat) {
    FirstError error(L"Could not open the database: names.nsf");
    EXPECT_EQ(error.Message(), L"Could not open the database: names.nsf");
    EXPECT_STREQ(error.what(), "Unknown exception");
    EXPECT_STREQ(error.MessageCStr(), L"Could not open the database: names.nsf");
}

TEST(ErrorBase, CopyKeepsItsOwnBuffer) {
    FirstError original(L"abc");
    // Called before the copy is made, so that a buffer filled by this call already exists when the
    // object is copied.
    original.MessageCStr();
    FirstError copy = original;
    EXPECT_STREQ(copy.MessageCStr(), L"abc");
    FirstError empty(L"");
    EXPECT_STREQ(empty.MessageCStr(), L"");
}

TEST(ErrorBase, HandlerForOneClassDoesNotCatchAnother) {
    auto throwSecond = [] { throw SecondError(L"x"); };
    bool caughtFirst = false;
    bool caughtSecond = false;
    try {
        try {
            throwSecond();
        } catch (FirstError) {
            caughtFirst = true;
        }
    } catch (SecondError e) {
        caughtSecond = e.Message() == L"x";
    }
    EXPECT_FALSE(caughtFirst);
    EXPECT_TRUE(caughtSecond);
}
