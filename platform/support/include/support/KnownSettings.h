/* KnownSettings.h - every notes.ini setting that a program of this installation reads, in one list: the API stand-in,
 * the server, its SMTP listener and router, the scanning engine stand-in and the product.
 *
 * The server's start checks notes.ini against it (host::SettingsCheck), nsfctl ini checks each name it sets, and the
 * line format asks it which values keep blanks at their ends; a test holds it to the names the sources read and to
 * the guide's table of settings. It is data only: the product's names are written out here, since no stand-in
 * includes a product header. Names compare without regard to ASCII case, as notes.ini's do. A name that no program
 * reads is told from another program's setting by how close it comes to a known name; the line that names it shows it
 * with control characters escaped. Nothing here fails. */
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace support {

class KnownSettings {
public:
    static std::span<const std::string_view> Names();
    // The prefixes of the system's own settings: a name with one is a setting meant for the system.
    static std::span<const std::string_view> Prefixes();
    static bool IsKnown(std::string_view name);
    // Whether blanks and tabs at the ends of the setting's value are part of it: a password may hold them, every
    // other value is read without them.
    static bool KeepsBlanksAtEnds(std::string_view name);
    // The known name a name that no program reads is probably meant for: the closest within one edit for each four
    // characters of the shorter name (at least one), case ignored; the first of a tie.
    static std::optional<std::string_view> Closest(std::string_view name);
    // Whether a name that no program reads looks meant for the system: a known name is that close, or it has a prefix
    // of the system's own. Otherwise it is taken for another program's setting.
    static bool LooksMeantForTheSystem(std::string_view name);
    // For a name that no program reads: 'no program reads "<name>"', with "; did you mean <known>?" when a known name
    // is that close. Nothing for a known name.
    static std::optional<std::string> Unread(std::string_view name);
};

} // namespace support
