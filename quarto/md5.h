// quarto::coding::md5 - the MD5 message digest of all bytes fed to it.
//
// Data is fed by the constructor and update(); the first digest(), hex_digest() or finalize() closes the message,
// and every later request gives the same digest. Complete 64-byte blocks are transformed straight from the caller's
// bytes; only an unfinished tail is kept. Nothing fails but allocation and an unreadable file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarto::coding {

class md5 {
public:
    explicit md5(const std::string &message = std::string());
    ~md5();

    void update(const char *bytes, std::size_t count);
    void update(const std::string &bytes);
    void finalize();
    std::string digest();     // the 16 raw bytes
    std::string hex_digest(); // 32 lower-case hexadecimal digits
    // The raw digest in base64: 22 symbols, and "==" with padding.
    std::string base64_digest(bool padding);

    // The digest object (not yet finalised) of the whole file, read in bounded blocks. A file that cannot be opened
    // or read raises quarto::exception "cannot read file " + path: an empty digest would pass for a real one.
    static md5 from_file(const std::string &path);

private:
    void transform(const unsigned char *block);

    std::uint32_t a_ = 0x67452301;
    std::uint32_t b_ = 0xefcdab89;
    std::uint32_t c_ = 0x98badcfe;
    std::uint32_t d_ = 0x10325476;
    std::uint64_t bit_count_ = 0;
    std::vector<char> pending_;
    bool finalised_ = false;
};

} // namespace quarto::coding
