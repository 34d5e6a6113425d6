/*
 * Checks MD5 digests, text encodings and number readers, mainly against fixed expected values.
 * Several tests run the same checks over a table of rows, and round trips over all 256 byte values
 * back up the rows for base64, printable and hexadecimal text. Strict decoders report bad input by
 * exception, which failure_of turns into text so that success and failure can be compared alike.
 * The tests share no state; the one that reads files makes its own scratch folder.
 */
#include <gtest/gtest.h>

#include "quarto/coding.h"
#include "quarto/exception.h"
#include "quarto/md5.h"

#include "tests/support/ScratchFolder.h"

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
        // No two rows have the same length, so the length names the failing row.
        SCOPED_TRACE(row.message.size());
        md5 whole(row.message);
        EXPECT_EQ(whole.hex_digest(), row.digest);
        EXPECT_EQ(whole.hex_digest(), row.digest); // asked twice: the same
        // The sizes lie below, at and above the 64-byte block. 119 bytes in pieces of 63 come as
        // 63 and 56, so the second update finishes one block and starts another. The empty message
        // gets no update at all.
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
    // The length is given because a plain literal would end at its leading zero. Only the digit
    // count is checked: 16 bytes make 32 digits.
    md5 binary(std::string("\0\xFF\x80", 3));
    EXPECT_EQ(binary.hex_digest().size(), 32u);
}

TEST(QuartoMd5, FromFileDigestsEveryBlockAndRefusesWhatCannotBeRead) {
    test_support::ScratchFolder folder;
    // Three whole read blocks and a tail, with every byte value in it.
    std::string bytes;
    // 7 is odd, so i * 7 runs through all 256 byte values in every 256 steps; the total is 24676
    // bytes.
    for (int i = 0; i < 3 * 8192 + 100; ++i) {
        bytes += static_cast<char>(i * 7);
    }
    EXPECT_EQ(md5::from_file(folder.Write("data", bytes)).hex_digest(), md5(bytes).hex_digest());
    EXPECT_EQ(md5::from_file(folder.Write("empty", "")).hex_digest(), "d41d8cd98f00b204e9800998ecf8427e");
    // The object is not finalised: more data can follow.
    md5 continued = md5::from_file(folder.Write("abc", "ab"));
    continued.update("c");
    EXPECT_EQ(continued.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");

    // A missing file and a directory must fail with the same message, which carries the path. If
    // nothing is thrown, ADD_FAILURE records that and the loop goes on to the next path.
    for (const std::string &path : {folder.File("missing"), folder.Path()}) {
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
    // Characters that are not hexadecimal digits are skipped and do not end the number: "0x1f"
    // reads 0, 1, f and "5;name=x" reads 5, a, e.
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
    // The reader shifts digits into the number it is given: 1 * 16 + 0 = 16. A caller who wants
    // only the text's value sets it to 0 first, as the loop above does.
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
    // "Ma" is 01001101 01100001. In sixes that is 010011, 010110 and 0001 with 00 added, or 19, 22
    // and 4: T, W, E. No padding sign is added at this level.
    quarto::coding::translate::encode("Ma", encoded, base64, 6, 0x3F);
    EXPECT_EQ(encoded, "TWE");
    encoded.clear();
    quarto::coding::translate::encode("\xFF", encoded, "01", 1);
    EXPECT_EQ(encoded, "11111111");
}

// The failure text of a strict decoder, "" when it succeeds.
template <typename F> std::string failure_of(F &&decode) {
    // Only translate::generic is caught; another exception leaves the helper and makes GoogleTest
    // fail the running test.
    try {
        decode();
    } catch (const quarto::coding::translate::generic &e) {
        return e.what();
    }
    return "";
}

TEST(QuartoCoding, Base64FollowsRfc4648) {
    struct {
        const char *bytes;
        const char *padded;
    } const rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"Ma", "TWE="},
    };
    for (const auto &row : rows) {
        std::string unpadded = row.padded;
        // Cuts at the first padding sign, so "Zg==" becomes "Zg"; a row without padding is left
        // whole. The strict decoder must take both forms.
        unpadded.erase(unpadded.find_first_of('=') == std::string::npos ? unpadded.size() : unpadded.find('='));
        EXPECT_EQ(base64_encode(row.bytes, true), row.padded);
        EXPECT_EQ(base64_encode(row.bytes, false), unpadded);
        EXPECT_EQ(base64_decode(row.padded, true), row.bytes);
        EXPECT_EQ(base64_decode(unpadded, true), row.bytes);
    }
    std::string all_bytes;
    for (int b = 0; b < 256; ++b) {
        all_bytes += static_cast<char>(b);
    }
    EXPECT_EQ(base64_decode(base64_encode(all_bytes, true), true), all_bytes);
    EXPECT_EQ(printable_decode(printable_encode(all_bytes), true), all_bytes);
    EXPECT_EQ(printable_encode(all_bytes).find('`'), std::string::npos);
    EXPECT_EQ(hex_decode(hex_encode(all_bytes)), all_bytes);

    // Into a string that already holds text: padding makes the whole string's length a multiple of 4.
    std::string out = "xy";
    // xy plus TWE is 5 characters, so three padding signs bring it to 8; below, xy plus TQ is 4
    // already and gets none.
    base64_encode("Ma", out, true);
    EXPECT_EQ(out, "xyTWE===");
    out = "xy";
    base64_encode("M", out, true);
    EXPECT_EQ(out, "xyTQ");
}

TEST(QuartoCoding, NumbersHaveNoLeadingZeroSymbols) {
    EXPECT_EQ(hex_encode(std::uint64_t{0}), "0");
    EXPECT_EQ(hex_encode(std::uint64_t{255}), "ff");
    EXPECT_EQ(hex_encode(std::uint64_t{4096}), "1000");
    EXPECT_EQ(hex_encode(~std::uint64_t{0}), "ffffffffffffffff");
    // 64 is 1 * 64 + 0, so the symbols are those for 1 and 0, B and A. In the printable alphabet
    // 65 is the symbol for 1 written twice.
    EXPECT_EQ(base64_encode(std::uint64_t{64}, false), "BA");
    EXPECT_EQ(base64_encode(std::uint64_t{0}, true), "A===");
    EXPECT_EQ(printable_encode(std::uint64_t{0}), " ");
    EXPECT_EQ(printable_encode(std::uint64_t{65}), "!!");
    std::string out = "xy";
    hex_encode(std::uint64_t{31}, out);
    EXPECT_EQ(out, "1fxy"); // in front of what the string held

    std::uint64_t value = 0;
    base64_decode("BA==", value, true);
    EXPECT_EQ(value, 64u);
    value = 1; // not cleared: the symbols are shifted in
    base64_decode("A", value, true);
    EXPECT_EQ(value, 64u);
    value = 0;
    // The symbols stand for 1, 0 and 1: (1 * 64 + 0) * 64 + 1 = 4097.
    printable_decode("!`!", value, true); // the grave accent reads as 0
    EXPECT_EQ(value, 64u * 64 + 1);
    value = 0;
    EXPECT_EQ(failure_of([&] { base64_decode("B A", value, true); }),
              "translate.invalid_codeword[Invalid Codeword 0x20]");
    EXPECT_EQ(value, 1u); // symbols before the failure stay
}

TEST(QuartoCoding, DecodersSkipOrRefuseWhatIsOutsideTheAlphabet) {
    struct row {
        std::string (*decode)(const std::string &, bool);
        const char *text;
        const char *lenient;
        const char *strict_failure; // empty: strict decoding gives the lenient result
    };
    // Lambdas without captures convert to the row's function pointer and give the three decoders
    // one signature. The hexadecimal one goes through the overload with a target, which takes the
    // strict flag.
    auto base64 = [](const std::string &t, bool strict) { return base64_decode(t, strict); };
    auto printable = [](const std::string &t, bool strict) { return printable_decode(t, strict); };
    auto hex = [](const std::string &t, bool strict) {
        std::string out;
        hex_decode(t, out, strict);
        return out;
    };
    // Bits that do not fill a byte are dropped: "TW" holds 12 bits and gives one byte, M, and
    // hexadecimal "abc" gives only 0xAB. "!`" is 1 and 0, whose first eight bits are 00000100.
    const row rows[] = {
        {base64, "TWFu", "Man", ""},
        {base64, "TWE=", "Ma", ""},
        {base64, "TW E=", "Ma", "Invalid Codeword 0x20"},
        {base64, "====", "", ""},
        {base64, "TWFu\r\n", "Man", "Invalid Codeword 0x0D"},
        {base64, "TW\xE9", "M", "Invalid Codeword 0xE9"},
        {printable, "!`", "\x04", ""}, // the grave accent reads as 0, as the space does
        {printable, "! ", "\x04", ""},
        {printable, "a", "", "Invalid Codeword 0x61"},
        {hex, "4a4B", "JK", ""},
        {hex, "abc", "\xAB", ""},
        {hex, "4g", "", "Invalid Codeword 0x67"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(r.decode(r.text, false), r.lenient);
        // When decoding throws, the inner comparison is not reached, and only the failure text is
        // checked against the row.
        std::string failure = failure_of([&] { EXPECT_EQ(r.decode(r.text, true), r.lenient); });
        EXPECT_EQ(failure,
                  *r.strict_failure ? std::string("translate.invalid_codeword[") + r.strict_failure + "]" : "");
    }
    // The new hexadecimal form is always strict; an "into" target keeps what came before the failure.
    EXPECT_EQ(failure_of([] { hex_decode("4g"); }), "translate.invalid_codeword[Invalid Codeword 0x67]");
    std::string out = ">";
    EXPECT_NE(failure_of([&] { base64_decode("TWFu!", out, true); }), "");
    EXPECT_EQ(out, ">Man");
}

TEST(QuartoCoding, EscapesAndTheirDecoding) {
    struct {
        const char *bytes;
        const char *quoted_printable;
    } const encoded[] = {
        {"a b=c?", "a b=3Dc=3F"}, {"\n", "=0A"}, {"\xE9", "=E9"}, {"\"_\x7F", "=22=5F=7F"}, {"", ""},
    };
    for (const auto &row : encoded) {
        EXPECT_EQ(quoted_printable_encode(row.bytes), row.quoted_printable);
    }
    EXPECT_EQ(url_encode("a b/\xE9"), "a%20b%2F%E9");

    // An escape cut off by the end of the text is copied as it stands, as in "%4" and "x=4", but a
    // complete one with a bad digit fails at that digit. A plus sign is not turned into a space,
    // and a line break after = is refused at its CR.
    struct {
        std::string (*decode)(const std::string &);
        const char *text;
        const char *result; // null: it fails
        const char *failure;
    } const decoded[] = {
        {url_decode, "a%20b+c", "a b+c", ""},
        {url_decode, "100%", "100%", ""},
        {url_decode, "%4", "%4", ""},
        {url_decode, "%4a%4B", "JK", ""},
        {url_decode, "%zz1", nullptr, "Invalid Codeword 0x7A"},
        {quoted_printable_decode, "=3D", "=", ""},
        {quoted_printable_decode, "x=4", "x=4", ""},
        {quoted_printable_decode, "a=\r\nb", nullptr, "Invalid Codeword 0x0D"},
    };
    for (const auto &row : decoded) {
        SCOPED_TRACE(row.text);
        std::string result;
        std::string failure = failure_of([&] { result = row.decode(row.text); });
        if (row.result != nullptr) {
            EXPECT_EQ(result, row.result);
            EXPECT_EQ(failure, "");
        } else {
            EXPECT_EQ(failure, std::string("translate.invalid_codeword[") + row.failure + "]");
        }
    }
}

TEST(QuartoCoding, DecimalNumbersAndChecksums) {
    // Leading blanks are skipped, reading ends at the first character after the digits, and values
    // outside the range stop at INT64_MAX or INT64_MIN.
    struct {
        const char *text;
        std::int64_t value;
    } const rows[] = {
        {" -42abc", -42},
        {"abc", 0},
        {"+7", 7},
        {"99999999999999999999", INT64_MAX},
        {"-99999999999999999999", INT64_MIN},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const auto &row : rows) {
        // Starting at 5 shows that the reader replaces the value, even for "abc"; hex_to_number
        // shifts into it instead.
        std::int64_t value = 5;
        EXPECT_EQ(decimal_to_number(row.text, value), row.value) << row.text;
        EXPECT_EQ(value, row.value) << row.text;
    }
    // The running value is multiplied by 13 before a byte is added: (0 * 13 + 97) * 13 + 98 =
    // 1359.
    EXPECT_EQ(string_hash("ab", 0), 97 * 13 + 98);
    EXPECT_EQ(string_hash("\xFF", 1), 13 - 1); // bytes count as signed
    EXPECT_EQ(byte_sum("\xFF", 0), -1);
    EXPECT_EQ(byte_sum("ab", 10), 10 + 97 + 98);
}

TEST(QuartoMd5, Base64Digest) {
    // The digest's 16 bytes are 128 bits, which take 22 symbols; padding makes 24.
    md5 empty("");
    EXPECT_EQ(empty.base64_digest(false), "1B2M2Y8AsgTpgAmY7PhCfg");
    EXPECT_EQ(empty.base64_digest(true), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

} // namespace
