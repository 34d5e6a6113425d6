/* KnownSettings.h - every notes.ini setting that a program of this installation reads, in one list: the API stand-in,
 * the server, its SMTP listener and router, the scanning engine stand-in and the product.
 *
 * The server's start checks notes.ini against it (SettingsCheck), and a test holds it to the names the sources read
 * and to the guide's table of settings. It is data only: the product's names are written out here, since no stand-in
 * includes a product header. Names compare without regard to ASCII case, as notes.ini's do. */
#pragma once

#include <span>
#include <string_view>

namespace host {

class KnownSettings {
public:
    static std::span<const std::string_view> Names();
    // The prefixes of the system's own settings: a name with one is a setting meant for the system.
    static std::span<const std::string_view> Prefixes();
    static bool IsKnown(std::string_view name);
};

} // namespace host
