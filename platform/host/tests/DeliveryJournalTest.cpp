/* DeliveryJournalTest.cpp - what one router run records is known to the next, a line cut by a crash is not; notes
 * gone from mail.box are forgotten, and the file shrinks back once the notes under way are done. */
#include "DeliveryJournal.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/ScratchFolder.h"

namespace {

class DeliveryJournalTest : public ::testing::Test {
protected:
    std::uintmax_t Size() const { return std::filesystem::file_size(path_); }

    test_support::ScratchFolder folder_;
    const std::string path_ = folder_.File("router.journal");
};

TEST_F(DeliveryJournalTest, TheNextRunKnowsTheNotesBegunAndNotFinished) {
    {
        host::DeliveryJournal journal(path_);
        std::string error;
        ASSERT_TRUE(journal.Open(error)) << error;
        EXPECT_FALSE(journal.Begun(0x10));
        for (NOTEID id : {0x10u, 0x14u, 0x18u})
            ASSERT_TRUE(journal.Begin(id, error)) << error;
        EXPECT_TRUE(journal.Begun(0x14));
        journal.Finish(0x14);
        EXPECT_FALSE(journal.Begun(0x14));
    }
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::ofstream(path_, std::ios::app) << "12"; // the start of a line when the router was killed

    host::DeliveryJournal next(path_);
    std::string error;
    ASSERT_TRUE(next.Open(error)) << error;
    EXPECT_TRUE(next.Begun(0x10));
    EXPECT_TRUE(next.Begun(0x18));
    // The cut line is gone: what the next run appends is read as written.
    ASSERT_TRUE(next.Begin(0x2C, error));
    host::DeliveryJournal third(path_);
    ASSERT_TRUE(third.Open(error));
    EXPECT_TRUE(third.Begun(0x2C));
}

TEST_F(DeliveryJournalTest, CompactForgetsNotesGoneFromMailBoxAndEmptiesTheFile) {
    host::DeliveryJournal earlier(path_);
    std::string error;
    ASSERT_TRUE(earlier.Open(error));
    ASSERT_TRUE(earlier.Begin(0x10, error));
    ASSERT_TRUE(earlier.Begin(0x14, error));

    host::DeliveryJournal journal(path_);
    ASSERT_TRUE(journal.Open(error));
    ASSERT_TRUE(journal.Begin(0x20, error));
    journal.Compact({0x14, 0x20}); // 0x10 left mail.box meanwhile
    EXPECT_FALSE(journal.Begun(0x10));
    EXPECT_TRUE(journal.Begun(0x14));
    EXPECT_TRUE(journal.Begun(0x20)) << "begun by this run: kept until finished";
    EXPECT_GT(Size(), 0u);
    journal.Finish(0x14);
    journal.Finish(0x20);
    journal.Compact({});
    EXPECT_EQ(Size(), 0u);
    ASSERT_TRUE(journal.Begin(0x24, error));
    host::DeliveryJournal next(path_);
    ASSERT_TRUE(next.Open(error));
    EXPECT_TRUE(next.Begun(0x24));
    EXPECT_FALSE(next.Begun(0x20));
}

TEST_F(DeliveryJournalTest, ALongJournalIsRewrittenWithTheNotesUnderWay) {
    host::DeliveryJournal journal(path_);
    std::string error;
    ASSERT_TRUE(journal.Open(error));
    constexpr NOTEID kNotes = 10000;
    for (NOTEID id = 4; id <= kNotes * 4; id += 4) {
        ASSERT_TRUE(journal.Begin(id, error));
        if (id != 8)
            journal.Finish(id);
    }
    const auto before = Size();
    journal.Compact({8});
    EXPECT_LT(Size(), before / 100);
    ASSERT_TRUE(journal.Begin(0x99990, error));
    host::DeliveryJournal next(path_);
    ASSERT_TRUE(next.Open(error));
    EXPECT_TRUE(next.Begun(8));
    EXPECT_TRUE(next.Begun(0x99990));
    EXPECT_FALSE(next.Begun(12));
}

} // namespace
