// TextFile - the one way the system writes its text files (logs, ini files, reports).
//
// Every text file is UTF-8 with CR LF line ends: Encode turns a wide text into those bytes, a line feed inside the
// text included (one that already follows a CR gets no second CR). Replace puts a whole file in place atomically (see
// ReplaceFileAtomically), readable by its owner and group and closed to others, as the product's logs are. Replace
// reports failure by its result; it throws nothing of its own.
#pragma once

#include <string>

class TextFile {
public:
    // UTF-8 of the text with every LF written as CR LF; a CR LF of the text stays one CR LF, a lone CR is kept.
    static std::string Encode(const std::wstring &text);
    // Writes the bytes as the whole new content of the file at path; false when any step failed.
    static bool Replace(const std::wstring &path, const std::string &bytes);
    // The same for a path given as the bytes of the file name, which need not be UTF-8.
    static bool Replace(const std::string &path, const std::string &bytes);
};
