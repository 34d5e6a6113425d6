/* ConsoleText.h - text on its way to the server's console: escaped, and logged as one line under a tag.
 *
 * A task's output and a console command come from outside and may neither forge a line nor drive a terminal, so
 * every control character, and every byte that is not part of a valid UTF-8 character, is shown as a visible escape
 * before the text reaches the console log or a standard output (the one escape of every console line, that of
 * support/EscapeControls.h). Nothing here fails: a console log that cannot be written loses the line. */
#pragma once

#include <string>
#include <string_view>

namespace host {

// The text with its control characters, line feeds included, and its bytes that are not UTF-8 escaped.
std::string ConsoleText(std::string_view text);
// "[tag] text" as one line of the console log, escaped.
void ConsoleLine(const std::string &tag, const std::string &text);

} // namespace host
