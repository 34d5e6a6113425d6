/* EscapeControls.h - shows control characters and bytes that are not UTF-8 as visible escapes, so that text from
 * outside (a message, an address, a setting's value, a task's output) stays one line on a terminal and in a log and
 * cannot drive the terminal.
 *
 * C0 but the tab becomes "\x1B", DEL "\x7F", a C1 character written in UTF-8 "\u009B", and each byte that is not part
 * of a valid UTF-8 character "\x9B", as a terminal may take a lone 0x9B for the start of a control sequence; every
 * other byte stays as it is, so UTF-8 letters pass unchanged. What comes out is valid UTF-8 without control
 * characters but the tab, so escaping it again changes nothing. Nothing here fails. */
#pragma once

#include <string>
#include <string_view>

namespace support {

std::string EscapeControls(std::string_view text);

} // namespace support
