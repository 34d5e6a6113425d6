// http_response - the whole answer of one HTTP exchange: status, headers of the final block, decoded body.
#pragma once

#include <cstdint>
#include <string>

#include "quarto/http_headers.h"

namespace quarto::internet::http {

class response {
public:
    std::int32_t status = 0;
    http::headers headers;
    std::string body;
};

} // namespace quarto::internet::http
