// TextFile - the one way the system writes its text files (logs, ini files, reports).
//
// Every text file is UTF-8 with CR LF line ends: Encode turns a wide text into those bytes, a line feed inside the
// text included. Replace puts a whole file in place atomically: the bytes go to a temporary file in the target's
// folder, which is flushed, checked and renamed over the target, so a failure leaves the old file as it was.
// Replace reports failure by its result; it throws nothing of its own.
#pragma once

#include <string>

class TextFile {
public:
    // UTF-8 of the text with every LF written as CR LF (a CR is kept as it is, so CR LF becomes CR CR LF).
    static std::string Encode(const std::wstring &text);
    // UTF-8 of the text, line ends unchanged; a value that is no Unicode scalar becomes U+FFFD.
    static std::string Utf8(const std::wstring &text);
    // Writes the bytes as the whole new content of the file at path; false when any step failed.
    static bool Replace(const std::wstring &path, const std::string &bytes);
    // Writes every byte to an open descriptor, going on after interrupted writes; false on the first failure.
    static bool WriteAll(int fd, const std::string &bytes);
};
