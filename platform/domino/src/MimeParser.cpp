/* MimeParser.cpp - splits a stored MIME message into its entities.
 *
 * Works on byte offsets only: a header block ends at the first empty line, a multipart with a boundary is cut at
 * its "--boundary" lines, and everything else is a leaf. The work list is explicit (no recursion), every scan stays
 * inside its entity's range, and a missing closing delimiter only marks the tree incomplete. */
#include "MimeParser.h"

#include <cstring>

#include "support/AsciiText.h"

namespace standin::mime {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Header values may carry the line ends of folded lines.
std::string_view TrimLine(std::string_view text) {
    return support::Trim(text, support::kBlanksAndLineEnds);
}

// End of the line that starts at pos (after its '\n'), never beyond end.
size_t LineEnd(std::string_view text, size_t pos, size_t end) {
    const void *nl = std::memchr(text.data() + pos, '\n', end - pos);
    return nl == nullptr ? end : static_cast<size_t>(static_cast<const char *>(nl) - text.data()) + 1;
}

// The line [pos, next) without its line end.
std::string_view LineContent(std::string_view text, size_t pos, size_t next) {
    std::string_view line = text.substr(pos, next - pos);
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

enum class Delimiter { None, Open, Close };

// Whether a line is "--boundary" or "--boundary--", followed by nothing but blanks.
Delimiter DelimiterKind(std::string_view line, std::string_view boundary) {
    if (line.size() < boundary.size() + 2 || line[0] != '-' || line[1] != '-' ||
        line.compare(2, boundary.size(), boundary) != 0)
        return Delimiter::None;
    std::string_view rest = line.substr(boundary.size() + 2);
    Delimiter kind = Delimiter::Open;
    if (rest.size() >= 2 && rest[0] == '-' && rest[1] == '-') {
        kind = Delimiter::Close;
        rest.remove_prefix(2);
    }
    for (char c : rest)
        if (!IsBlank(c))
            return Delimiter::None;
    return kind;
}

struct Work {
    size_t entity;
    Range content;
};

} // namespace

std::string HeaderValue(std::string_view block, std::string_view name) {
    size_t pos = 0;
    while (pos < block.size()) {
        size_t next = LineEnd(block, pos, block.size());
        std::string_view line = LineContent(block, pos, next);
        pos = next;
        if (line.empty())
            break;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || !support::AsciiEqualNoCase(TrimLine(line.substr(0, colon)), name))
            continue;
        std::string value(TrimLine(line.substr(colon + 1)));
        // Continuation lines start with a blank; unfolding drops their line ends.
        while (pos < block.size() && IsBlank(block[pos])) {
            next = LineEnd(block, pos, block.size());
            std::string_view more = TrimLine(LineContent(block, pos, next));
            pos = next;
            if (!more.empty()) {
                if (!value.empty())
                    value += ' ';
                value += more;
            }
        }
        return value;
    }
    return {};
}

std::string MediaType(std::string_view contentType) {
    std::string_view type = TrimLine(contentType.substr(0, contentType.find(';')));
    std::string lower;
    lower.reserve(type.size());
    for (char c : type)
        if (!IsBlank(c))
            lower += support::AsciiLower(c);
    return lower;
}

std::string Boundary(std::string_view contentType) {
    size_t pos = contentType.find(';');
    while (pos != std::string_view::npos && pos < contentType.size()) {
        ++pos; // past ';'
        size_t eq = contentType.find('=', pos);
        if (eq == std::string_view::npos)
            return {};
        std::string_view name = TrimLine(contentType.substr(pos, eq - pos));
        size_t at = eq + 1;
        while (at < contentType.size() && IsBlank(contentType[at]))
            ++at;
        std::string value;
        if (at < contentType.size() && contentType[at] == '"') {
            ++at;
            while (at < contentType.size() && contentType[at] != '"') {
                if (contentType[at] == '\\' && at + 1 < contentType.size())
                    ++at;
                value += contentType[at++];
            }
            if (at < contentType.size())
                ++at; // closing quote
            pos = contentType.find(';', at);
        } else {
            size_t stop = contentType.find(';', at);
            value = std::string(
                TrimLine(contentType.substr(at, stop == std::string_view::npos ? std::string_view::npos : stop - at)));
            pos = stop;
        }
        if (support::AsciiEqualNoCase(name, "boundary"))
            return value;
    }
    return {};
}

Tree Parse(std::string_view message) {
    Tree tree;
    tree.entities.emplace_back();
    std::vector<Work> work{{0, {0, message.size()}}};

    while (!work.empty()) {
        const Work item = work.back();
        work.pop_back();
        const size_t end = item.content.end;

        // The header block runs to the first empty line, that line included; without one it takes everything.
        Range header{item.content.begin, end};
        Range body{end, end};
        for (size_t pos = item.content.begin; pos < end;) {
            size_t next = LineEnd(message, pos, end);
            if (LineContent(message, pos, next).empty() && next > pos && message[next - 1] == '\n') {
                header.end = next;
                body.begin = next;
                break;
            }
            pos = next;
        }
        const std::string contentType = HeaderValue(message.substr(header.begin, header.Size()), "Content-Type");

        Entity &entity = tree.entities[item.entity];
        entity.header = header;
        entity.body = body;
        entity.contentType = MediaType(contentType);
        const size_t depth = entity.depth;
        if (entity.contentType.compare(0, 10, "multipart/") != 0 || depth >= kMaxDepth)
            continue;
        const std::string boundary = Boundary(contentType);
        if (boundary.empty() || boundary.size() > kMaxBoundary)
            continue;

        // Delimiter lines of this level: each opens a part that runs to the next one. Only the places where
        // "--boundary" starts a line are looked at, so a level costs one substring search over its body.
        std::vector<Range> delimiters;
        Range close{kNone, kNone};
        const std::string dashes = "--" + boundary;
        const std::string_view scope = message.substr(0, end);
        for (size_t pos = body.begin; pos < end;) {
            const size_t at = scope.find(dashes, pos);
            if (at == std::string_view::npos)
                break;
            if (at != body.begin && message[at - 1] != '\n') {
                pos = at + 1;
                continue;
            }
            const size_t next = LineEnd(message, at, end);
            Delimiter kind = DelimiterKind(LineContent(message, at, next), boundary);
            if (kind == Delimiter::Open) {
                delimiters.push_back({at, next});
            } else if (kind == Delimiter::Close) {
                close = {at, next};
                break;
            }
            pos = next;
        }

        Entity &parent = tree.entities[item.entity];
        parent.closed = close.begin != kNone;
        if (!parent.closed)
            tree.complete = false;
        if (delimiters.empty())
            continue; // nothing to split: the body stays whole
        parent.multipart = true;
        parent.body.end = delimiters.front().begin; // the preamble
        if (parent.closed) {
            parent.hasEpilogue = true;
            parent.epilogue = {close.end, end};
        }
        const size_t partsEnd = parent.closed ? close.begin : end;

        size_t previous = kNone;
        for (size_t i = 0; i < delimiters.size(); ++i) {
            const size_t index = tree.entities.size();
            Entity child;
            child.parent = item.entity;
            child.depth = depth + 1;
            child.hasDelimiter = true;
            child.delimiter = delimiters[i];
            tree.entities.push_back(std::move(child));
            if (previous == kNone)
                tree.entities[item.entity].firstChild = index;
            else
                tree.entities[previous].nextSibling = index;
            previous = index;
            const size_t contentEnd = i + 1 < delimiters.size() ? delimiters[i + 1].begin : partsEnd;
            work.push_back({index, {delimiters[i].end, contentEnd}});
        }
    }
    return tree;
}

} // namespace standin::mime
