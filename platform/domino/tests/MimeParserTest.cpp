/* MimeParserTest.cpp - the entity tree of stored messages, without the API around it.
 *
 * Messages of the usual shapes, walked part by part (delimiter line, header block, body, subparts, closing
 * delimiter), give back their bytes; damaged messages (missing or foreign boundaries, unterminated parts, no
 * empty line, lone LF) split as far as they can; nesting far beyond the bound stays bounded. */
#include "../src/MimeParser.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using standin::mime::Entity;
using standin::mime::kNone;
using standin::mime::Parse;
using standin::mime::Tree;

// A range holds offsets into the parsed text, so pass the same string that went to Parse. An end
// past the text is cut off silently by substr, which is why the damaged cases check the ends on
// their own; a begin past it throws.
std::string Slice(const std::string &text, standin::mime::Range range) {
    return text.substr(range.begin, range.Size());
}

// The walk that the message text makes: per subpart its delimiter, header and body, its own subparts, and after
// the last one the closing delimiter built from the last delimiter line.
std::string Walk(const Tree &tree, const std::string &text, size_t index) {
    // Without children, last stays empty and the result is an empty string, which ends the
    // recursion at a leaf.
    std::string out, last;
    for (size_t c = tree.entities[index].firstChild; c != kNone; c = tree.entities[c].nextSibling) {
        const Entity &e = tree.entities[c];
        last = Slice(text, e.delimiter);
        // For a part that is itself a multipart, body is only the text before its first subpart,
        // so adding its subparts after it repeats nothing.
        out += last + Slice(text, e.header) + Slice(text, e.body) + Walk(tree, text, c);
    }
    // The size check keeps the unsigned subtraction from wrapping. The last two characters are
    // taken to be CR LF: "--xx\r\n" has 6, so the dashes go in at 4 and give "--xx--\r\n". A lone
    // LF delimiter "--b\n" would become "----b\n".
    if (last.size() >= 2)
        out += last.insert(last.size() - 2, "--");
    return out;
}

// The text before the first part of a split root and any epilogue are left out, and a closing
// delimiter is written even where the message had none. Equality with the source therefore holds
// only for complete messages without those.
std::string Reproduce(const Tree &tree, const std::string &text) {
    const Entity &root = tree.entities[0];
    std::string out = Slice(text, root.header);
    return root.firstChild == kNone ? out + Slice(text, root.body) : out + Walk(tree, text, 0);
}

// Counts direct children only, along the sibling chain that ends at kNone; a leaf gives 0.
size_t Children(const Tree &tree, size_t index) {
    size_t n = 0;
    for (size_t c = tree.entities[index].firstChild; c != kNone; c = tree.entities[c].nextSibling)
        ++n;
    return n;
}

const std::string kAlternative = "From: a@b.c\r\nContent-Type: multipart/alternative; boundary=\"xx\"\r\n\r\n"
                                 "--xx\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
                                 "--xx\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
                                 "--xx--\r\n";

TEST(MimeParser, WellFormedShapesReproduceByteForByte) {
    // Six entities: the root, its three parts, and A1 and A2 inside the first. The multipart
    // within the message/rfc822 part adds none. Its "--outer2" lines begin with "--outer" yet must
    // not end that part, and the boundary "in ner" tests a quoted value with a space on a folded
    // line.
    const std::string nested =
        "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
        "--outer\r\nContent-Type: multipart/alternative;\r\n boundary=\"in ner\"\r\n\r\n"
        "--in ner\r\nContent-Type: text/plain\r\n\r\nA1\r\n"
        "--in ner\r\n\r\nA2 has no headers\r\n"
        "--in ner--\r\n"
        "--outer\r\nContent-Type: message/rfc822\r\n\r\n"
        "Content-Type: multipart/mixed; boundary=outer2\r\n\r\n--outer2\r\n\r\nnot split\r\n--outer2--\r\n"
        "--outer\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n"
        "--outer--\r\n";
    // The NUL is added as a string of length 1, because a literal converted to std::string would
    // stop at it.
    const std::string binary =
        std::string("Content-Type: text/plain\r\n\r\n8bit \xE9\xFF and NUL ") + std::string(1, '\0') + " end\r\n";
    struct Case {
        const char *name;
        std::string text;
        // Direct parts of the root only, while entities counts the whole tree with the root
        // included.
        size_t rootChildren;
        size_t entities;
    } cases[] = {
        {"single part", "Subject: hi\r\n\r\nbody line\r\n", 0, 1},
        {"8-bit with NUL", binary, 0, 1},
        {"alternative", kAlternative, 2, 3},
        {"nested, rfc822 part is a leaf", nested, 3, 6},
        {"lone LF line ends", "Content-Type: multipart/mixed; boundary=b\n\n--b\n\npart\n--b--\n", 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Tree tree = Parse(c.text);
        EXPECT_TRUE(tree.complete);
        EXPECT_EQ(Children(tree, 0), c.rootChildren);
        EXPECT_EQ(tree.entities.size(), c.entities);
        // True only for a text that has LF but no CR LF at all, which here is the last case.
        if (c.text.find('\n') != std::string::npos && c.text.find("\r\n") == std::string::npos) {
            // Lone LF: the walk's closing delimiter is built as for CR LF, so compare the parts instead.
            EXPECT_EQ(Slice(c.text, tree.entities[1].delimiter), "--b\n");
            EXPECT_EQ(Slice(c.text, tree.entities[1].body), "part\n");
        } else {
            // Bytes lost between two ranges, or covered twice, would show up here as a difference.
            EXPECT_EQ(Reproduce(tree, c.text), c.text);
        }
    }
}

TEST(MimeParser, KindsOfOnePart) {
    const std::string text = "Content-Type: multipart/mixed; boundary=b\r\n\r\npreamble\r\n"
                             "--b\r\nX: 1\r\n\r\nbody\r\n--b--\r\nepilogue\r\n";
    const Tree tree = Parse(text);
    const Entity &root = tree.entities[0];
    EXPECT_FALSE(root.hasDelimiter);
    // With parts present, the root's body is what precedes the first delimiter.
    EXPECT_EQ(Slice(text, root.body), "preamble\r\n");
    ASSERT_TRUE(root.hasEpilogue);
    EXPECT_EQ(Slice(text, root.epilogue), "epilogue\r\n");
    EXPECT_EQ(root.contentType, "multipart/mixed");
    const Entity &part = tree.entities[root.firstChild];
    EXPECT_EQ(Slice(text, part.delimiter), "--b\r\n");
    EXPECT_EQ(Slice(text, part.header), "X: 1\r\n\r\n");
    // The line end before the next delimiter stays in the body; the walk relies on this to give
    // back every byte.
    EXPECT_EQ(Slice(text, part.body), "body\r\n");
    // Text after the closing delimiter belongs to the multipart, not to its last part.
    EXPECT_FALSE(part.hasEpilogue);
    // A missing Content-Type is reported as empty, with no default type filled in.
    EXPECT_EQ(part.contentType, "");
}

TEST(MimeParser, DamagedMessagesSplitAsFarAsTheyCan) {
    // A message is incomplete when its usable boundary is never closed; a multipart with no
    // boundary, or one too long, is a complete leaf. For boundary b, "--b-- " with a trailing
    // space closes, while "--bb" and "--b--x" remain body text.
    struct Case {
        const char *name;
        std::string text;
        bool complete;
        size_t rootChildren;
        std::string lastBody; // body of the last child, or of the root when it has none
    } cases[] = {
        {.name = "missing close delimiter: the last part runs to the end",
         .text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b\r\n\r\ntwo\r\n",
         .complete = false,
         .rootChildren = 2,
         .lastBody = "two\r\n"},
        {.name = "boundary never used: one body, incomplete",
         .text = "Content-Type: multipart/mixed; boundary=zz\r\n\r\ntext\r\n",
         .complete = false,
         .rootChildren = 0,
         .lastBody = "text\r\n"},
        {.name = "no boundary parameter: a leaf",
         .text = "Content-Type: multipart/mixed\r\n\r\n--b\r\n\r\nx\r\n",
         .complete = true,
         .rootChildren = 0,
         .lastBody = "--b\r\n\r\nx\r\n"},
        {.name = "a longer boundary is not this one",
         .text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--bb\r\n--b--x\r\n--b-- \r\n",
         .complete = true,
         .rootChildren = 1,
         .lastBody = "x\r\n--bb\r\n--b--x\r\n"},
        {.name = "no empty line: all header",
         .text = "Subject: x\r\nContent-Type: text/plain",
         .complete = true,
         .rootChildren = 0,
         .lastBody = ""},
        {.name = "header without value",
         .text = "Subject:\r\nContent-Type:\r\n\r\nbody",
         .complete = true,
         .rootChildren = 0,
         .lastBody = "body"},
        {.name = "empty message", .text = "", .complete = true, .rootChildren = 0, .lastBody = ""},
        {.name = "boundary far too long: a leaf",
         .text = "Content-Type: multipart/mixed; boundary=" + std::string(300, 'z') + "\r\n\r\n--" +
                 std::string(300, 'z') + "\r\n\r\nx\r\n",
         .complete = true,
         .rootChildren = 0,
         .lastBody = "--" + std::string(300, 'z') + "\r\n\r\nx\r\n"},
        {.name = "delimiter at the very end without line end",
         .text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b",
         .complete = false,
         .rootChildren = 1,
         .lastBody = ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Tree tree = Parse(c.text);
        EXPECT_EQ(tree.complete, c.complete);
        // A wrong count ends the whole test, so later cases do not run; the trace names the case
        // that failed.
        ASSERT_EQ(Children(tree, 0), c.rootChildren);
        // Index 0 is the root, so its own body is compared when there are no children.
        size_t last = 0;
        for (size_t i = tree.entities[0].firstChild; i != kNone; i = tree.entities[i].nextSibling)
            last = i;
        EXPECT_EQ(Slice(c.text, tree.entities[last].body), c.lastBody);
        for (const Entity &e : tree.entities) { // every range inside the text
            EXPECT_LE(e.header.end, c.text.size());
            EXPECT_LE(e.body.begin, e.body.end);
            EXPECT_LE(e.body.end, c.text.size());
        }
    }
}

TEST(MimeParser, ContentTypeParameters) {
    // The parameter name matches in any case, an escaped quote loses its backslash, and a
    // semicolon inside quotes does not end the value.
    EXPECT_EQ(standin::mime::Boundary("multipart/mixed; charset=x; BOUNDARY=\"a\\\"b;c\""), "a\"b;c");
    EXPECT_EQ(standin::mime::Boundary("multipart/mixed;boundary=plain ; x=y"), "plain");
    EXPECT_EQ(standin::mime::Boundary("multipart/mixed; boundary=\"unterminated"), "unterminated");
    EXPECT_EQ(standin::mime::Boundary("multipart/mixed; boundary"), "");
    EXPECT_EQ(standin::mime::MediaType(" Multipart/Mixed ; boundary=x"), "multipart/mixed");
    // Each line break with the blanks after it folds into one space.
    EXPECT_EQ(standin::mime::HeaderValue("subject: a\r\n  folded\r\n\tagain\r\nX: y\r\n", "Subject"), "a folded again");
    // The search stops at the empty line, so body text that looks like a field is not found.
    EXPECT_EQ(standin::mime::HeaderValue("X: y\r\n\r\nSubject: body, not header\r\n", "Subject"), "");
}

TEST(MimeParser, DeepNestingIsBoundedAndStaysALeafBelowTheBound) {
    // Must stay above kMaxDepth, or the bound would never be reached.
    const size_t levels = 10000;
    std::string text;
    for (size_t i = 0; i < levels; ++i)
        text += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) +
                "\r\n";
    text += "\r\ninnermost\r\n";
    const Tree tree = Parse(text);
    // Each level holds one part, so the tree is a single chain: the root at depth 0 and one entity
    // for each depth up to the bound.
    EXPECT_EQ(tree.entities.size(), standin::mime::kMaxDepth + 1);
    const Entity &deepest = tree.entities.back();
    EXPECT_EQ(deepest.depth, standin::mime::kMaxDepth);
    EXPECT_EQ(deepest.firstChild, kNone);
    // The levels below the bound are not dropped: their text stays in the deepest body, up to the
    // end of the message.
    EXPECT_EQ(deepest.body.end, text.size());
    EXPECT_FALSE(tree.complete); // no level is closed
}

} // namespace
