/* EscapeControls.h - shows control characters as visible escapes, so that text from outside (a message, a setting's
 * value, a task's output) stays one line on a terminal and in a log and cannot drive the terminal.
 *
 * C0 but the tab becomes "\x1B", DEL "\x7F", a C1 character written in UTF-8 "\u009B"; every other byte stays as it
 * is, so UTF-8 letters pass unchanged. Nothing here fails. */
#pragma once

#include <string>
#include <string_view>

namespace support {

std::string EscapeControls(std::string_view text);

} // namespace support
