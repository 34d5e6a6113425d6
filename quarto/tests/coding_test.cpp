#include <gtest/gtest.h>

#include "quarto/coding.h"
#include "quarto/exception.h"
#include "quarto/md5.h"
#include "quarto/tests/scratch_folder.h"

namespace {

using namespace quarto::coding;

TEST(QuartoMd5, Rfc1321TestSuite) {
    struct {
        std::string message;
        const char *digest;
    } const rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // One closing block for 55 bytes, two from 56 to 63, block boundaries at 64 and 119.
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.message.size());
        md5 whole(row.message);
        EXPECT_EQ(whole.hex_digest(), row.digest);
        EXPECT_EQ(whole.hex_digest(), row.digest); // asked twice: the same
        for (std::size_t piece : {1u, 63u, 64u, 65u}) {
            md5 pieces;
            for (std::size_t at = 0; at < row.message.size(); at += piece) {
                pieces.update(row.message.substr(at, piece));
            }
            EXPECT_EQ(pieces.hex_digest(), row.digest) << "pieces of " << piece;
        }
    }
}

TEST(QuartoMd5, RawDigestKeepsZeroBytes) {
    // md5("jk8ssl") = 00000000 18e6137a c2caab16 074784a6: the raw digest starts with four zero bytes.
    md5 zeros("jk8ssl");
    std::string raw = zeros.digest();
    ASSERT_EQ(raw.size(), 16u);
    EXPECT_EQ(raw.substr(0, 4), std::string(4, '\0'));
    EXPECT_EQ(zeros.hex_digest(), "0000000018e6137ac2caab16074784a6");
    md5 binary(std::string("\0\xFF\x80", 3));
    EXPECT_EQ(binary.hex_digest().size(), 32u);
}

TEST(QuartoMd5, FromFileDigestsEveryBlockAndRefusesWhatCannotBeRead) {
    scratch_folder folder;
    ASSERT_TRUE(folder.made());
    // Three whole read blocks and a tail, with every byte value in it.
    std::string bytes;
    for (int i = 0; i < 3 * 8192 + 100; ++i) {
        bytes += static_cast<char>(i * 7);
    }
    EXPECT_EQ(md5::from_file(folder.write("data", bytes)).hex_digest(), md5(bytes).hex_digest());
    EXPECT_EQ(md5::from_file(folder.write("empty", "")).hex_digest(), "d41d8cd98f00b204e9800998ecf8427e");
    // The object is not finalised: more data can follow.
    md5 continued = md5::from_file(folder.write("abc", "ab"));
    continued.update("c");
    EXPECT_EQ(continued.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");

    for (const std::string &path : {folder.file("missing"), folder.path()}) {
        try {
            md5::from_file(path);
            ADD_FAILURE() << "no failure for " << path;
        } catch (const quarto::exception &failure) {
            EXPECT_STREQ(failure.message(), ("cannot read file " + path).c_str());
        }
    }
}

TEST(QuartoCoding, HexEncodeAndNumberReading) {
    EXPECT_EQ(hex_encode(std::string("\x00\xFF\x10", 3)), "00ff10");
    EXPECT_EQ(hex_encode(""), "");
    struct {
        const char *text;
        std::uint64_t value;
    } const rows[] = {
        {"1A", 26},
        {"1a", 26},
        {"abc", 0xabc},
        {"", 0},
        {"xyz", 0},
        {"0x1f", 31},
        {"5;name=x", 0x5ae},
        {"ffffffffffffffff", ~0ull},
        {"123456789abcdef01", 0x23456789abcdef01ull}, // 17 digits: the value of the last 16
    };
    for (const auto &row : rows) {
        std::uint64_t number = 0;
        hex_to_number(row.text, number);
        EXPECT_EQ(number, row.value) << row.text;
    }
    std::uint64_t accumulated = 1;
    hex_to_number("0", accumulated);
    EXPECT_EQ(accumulated, 16u);
}

TEST(QuartoCoding, UrlEncodeAndBitGroups) {
    std::string out = "q=";
    url_encode("a b/c~-._Z9\xE9", out);
    EXPECT_EQ(out, "q=a%20b%2Fc%7E-._Z9%E9");
    // Six-bit groups: the last incomplete group is filled with zero bits.
    const char *base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    quarto::coding::translate::encode("Ma", encoded, base64, 6, 0x3F);
    EXPECT_EQ(encoded, "TWE");
    encoded.clear();
    quarto::coding::translate::encode("\xFF", encoded, "01", 1);
    EXPECT_EQ(encoded, "11111111");
}

} // namespace
