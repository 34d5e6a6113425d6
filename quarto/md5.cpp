// quarto::coding::md5 - the RFC 1321 compression function and the closing steps.
//
// The closing bytes (0x80, zero filling, the bit count least significant byte first) fill one or two blocks; the
// raw digest is the four state words, each least significant byte first.
#include "quarto/md5.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "quarto/coding.h"
#include "quarto/exception.h"
#include "quarto/text.h"

namespace quarto::coding {

namespace {

// Indexed by the step counter i in transform, not by the message word g; the order of the entries
// is part of the algorithm.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Four amounts repeat within each run of 16 steps. All lie between 4 and 23, which keeps both
// shifts in rotateLeft defined.
constexpr unsigned kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                                 14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                                 4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

constexpr std::size_t kFileBlockSize = 8192;

// Needs n from 1 to 31, since n = 0 would shift right by the full 32 bits, which is undefined. For
// example, 0x80000001 rotated by 4 gives 0x00000018.
std::uint32_t rotateLeft(std::uint32_t x, unsigned n) {
    return (x << n) | (x >> (32 - n));
}

} // namespace

md5::md5(const std::string &message) {
    update(message);
}

md5::~md5() = default;

// Reads exactly 64 bytes and folds them into a_ to d_. It leaves bit_count_ and pending_ alone, so
// update does the counting and buffering.
void md5::transform(const unsigned char *block) {
    std::uint32_t words[16];
    for (int i = 0; i < 16; ++i) {
        // Building the word by shifts makes the result independent of the host's byte order and of
        // the block's alignment: bytes 01 02 03 04 give 0x04030201.
        words[i] = static_cast<std::uint32_t>(block[i * 4]) | (static_cast<std::uint32_t>(block[i * 4 + 1]) << 8) |
                   (static_cast<std::uint32_t>(block[i * 4 + 2]) << 16) |
                   (static_cast<std::uint32_t>(block[i * 4 + 3]) << 24);
    }
    std::uint32_t a = a_, b = b_, c = c_, d = d_;
    for (unsigned i = 0; i < 64; ++i) {
        std::uint32_t f;
        unsigned g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each run of 16 steps uses every word once, in its own order: here steps 16, 17 and
            // 18 take words 1, 6 and 11.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Sums wrap modulo 2^32, as the algorithm requires. This must come before the shuffle
        // below, which overwrites a and changes b last.
        std::uint32_t rotated = rotateLeft(a + f + kSine[i] + words[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    // Adding to the old state chains the blocks, so they must be transformed in message order.
    a_ += a;
    b_ += b;
    c_ += c;
    d_ += d;
}

void md5::update(const char *bytes, std::size_t count) {
    // Also covers the zero-length read that from_file passes on at the end of a file.
    if (bytes == nullptr || count == 0) {
        return;
    }
    bit_count_ += static_cast<std::uint64_t>(count) * 8;
    const auto *input = reinterpret_cast<const unsigned char *>(bytes);
    if (!pending_.empty()) {
        // Tops the tail up to one block: with 60 bytes pending and 10 arriving, 4 complete the
        // block and 6 become the new tail.
        std::size_t take = std::min(count, 64 - pending_.size());
        pending_.insert(pending_.end(), bytes, bytes + take);
        input += take;
        count -= take;
        if (pending_.size() < 64) {
            return;
        }
        transform(reinterpret_cast<const unsigned char *>(pending_.data()));
        pending_.clear();
    }
    while (count >= 64) {
        transform(input);
        input += 64;
        count -= 64;
    }
    // Fewer than 64 bytes are left here, so pending_ never holds a whole block between calls.
    pending_.insert(pending_.end(), reinterpret_cast<const char *>(input),
                    reinterpret_cast<const char *>(input) + count);
}

void md5::update(const std::string &bytes) {
    update(bytes.data(), bytes.size());
}

void md5::finalize() {
    // Closing twice would add a second padding and change the digest.
    if (finalised_) {
        return;
    }
    finalised_ = true;
    const std::size_t pendingCount = pending_.size();
    std::string closing(pending_.begin(), pending_.end());
    closing += '\x80';
    // Leaves room for the 8 length bytes at the end of a block. With 3 bytes pending, 3 + 1 + 52 +
    // 8 makes 64; with 56 pending, 56 + 1 + 63 + 8 makes 128.
    closing.append(pendingCount < 56 ? 55 - pendingCount : 119 - pendingCount, '\0');
    // Taken before update(closing), which adds the closing bytes to bit_count_ as well.
    std::uint64_t bits = bit_count_;
    for (int i = 0; i < 8; ++i) {
        closing += static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
    // The tail is already at the front of closing; left here, it would be hashed twice.
    pending_.clear();
    update(closing);
}

std::string md5::digest() {
    finalize();
    std::string raw;
    for (std::uint32_t word : {a_, b_, c_, d_}) {
        raw += text::format("%c%c%c%c", static_cast<int>(word & 0xFF), static_cast<int>((word >> 8) & 0xFF),
                            static_cast<int>((word >> 16) & 0xFF), static_cast<int>((word >> 24) & 0xFF));
    }
    return raw;
}

std::string md5::hex_digest() {
    return hex_encode(digest());
}

std::string md5::base64_digest(bool padding) {
    return base64_encode(digest(), padding);
}

md5 md5::from_file(const std::string &path) {
    struct FileCloser {
        void operator()(std::FILE *file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        throw exception("cannot read file " + path);
    }
    md5 result;
    std::vector<char> block(kFileBlockSize);
    for (;;) {
        std::size_t count = std::fread(block.data(), 1, block.size(), file.get());
        result.update(block.data(), count);
        // A short read means end of file or an error, told apart by ferror below. A file of
        // exactly 8192 bytes takes a second read that returns 0.
        if (count < block.size()) {
            break;
        }
    }
    // A directory opens on Linux and fails only at the first read; a read error part way is no digest either.
    if (std::ferror(file.get())) {
        throw exception("cannot read file " + path);
    }
    return result;
}

} // namespace quarto::coding
