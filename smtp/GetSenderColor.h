// GetSenderColor - the colour of a sender on the global black and white lists.
//
// The sender's address is looked up whole, then its domain (the text after the first "@", or the whole text when it
// has none); a listed address wins over its domain. Keys are compared without regard to ASCII case. The colour is
// written once, after both look-ups: 0 Black, 1 White, or 2 None. Nothing fails but the standard allocation failure.
#pragma once

#include <cstdint>
#include <string>

class Logger;
class SenderFilterCache;

void GetSenderColor(const std::string &sender, std::int32_t &colour, const SenderFilterCache &filter, Logger &logger);
