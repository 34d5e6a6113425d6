/* Md5.h - MD5 of a byte string as 32 lower-case hex digits, to identify attachment contents in dumps.
 * Not used for security. */
#pragma once

#include <string>
#include <string_view>

namespace nsfctl {

std::string Md5Hex(std::string_view bytes);

} // namespace nsfctl
