// http_headers - the header table of an HTTP request or response.
//
// Names compare without regard to case: one entry per name, found whatever the case asked for, iterated in
// case-insensitive alphabetical order; an entry keeps the name as it was first stored.
#pragma once

#include <map>
#include <string>

#include "quarto/text.h"

namespace quarto::internet::http {

using headers = std::map<std::string, std::string, quarto::text::iless>;

} // namespace quarto::internet::http
