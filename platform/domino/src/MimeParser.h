/* MimeParser.h - the entity tree of a stored MIME message, behind the MIME directory calls.
 *
 * Parse reads the raw message bytes (header block, empty line, body) into a flat list of entities that refer to
 * byte ranges of the text: each entity's delimiter line, header block, body and epilogue. It never reads outside
 * the text, accepts CR LF and lone LF line ends, and treats anything it cannot split as a leaf. Nesting deeper
 * than kMaxDepth levels is a leaf, so a hostile message costs at most kMaxDepth passes over its bytes. */
#ifndef DOMINO_SRC_MIME_PARSER_H
#define DOMINO_SRC_MIME_PARSER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace standin::mime {

constexpr size_t kMaxDepth = 128;
// Boundaries are at most 70 bytes; a far longer one is no boundary, so a search for it stays cheap.
constexpr size_t kMaxBoundary = 256;
constexpr size_t kNone = static_cast<size_t>(-1);

struct Range {
    size_t begin = 0;
    size_t end = 0;
    size_t Size() const { return end - begin; }
};

struct Entity {
    size_t parent = kNone;
    size_t firstChild = kNone;
    size_t nextSibling = kNone;
    size_t depth = 0;
    bool hasDelimiter = false; // every subpart has one; the root has none
    Range delimiter;           // the "--boundary" line before the part, its line end included
    Range header;              // header lines and the empty line that ends them
    Range body;                // a leaf's content, a multipart's preamble
    bool hasEpilogue = false;  // only a multipart with its closing delimiter
    Range epilogue;
    bool multipart = false;  // split into subparts
    bool closed = true;      // a multipart whose closing delimiter was found
    std::string contentType; // "type/subtype", lower-cased; empty when absent
};

struct Tree {
    std::vector<Entity> entities; // entities[0] is the root; children follow their parent in message order
    bool complete = true;         // no multipart lacks its closing delimiter
};

// The value of the first header field of that name (any case) in a header block, unfolded; empty when absent.
std::string HeaderValue(std::string_view block, std::string_view name);
// "type/subtype" of a Content-Type value, lower-cased, and its boundary parameter (quotes removed).
std::string MediaType(std::string_view contentType);
std::string Boundary(std::string_view contentType);

Tree Parse(std::string_view message);

} // namespace standin::mime

#endif
