/* Paths.cpp - network path parsing and construction, server names, database path resolution; the calls
 * OSPathNetParse and OSPathNetConstruct.
 *
 * A directory listing is read only for a component that does not exist as given, so exact names cost one
 * stat each. Outside input never reaches a shell or SQL; a ".." component is refused before any look-up. */
#include "Paths.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

#include "domino/os.h"

#include "Runtime.h"
#include "Text.h"

namespace standin {

namespace {

// Turns a path of the form port!!server!!file into a file on disk, and builds such paths.
// SplitNetPath cuts the text, ServerDataDirectory maps the server to a directory, and
// ResolveDatabasePath walks the file part below it one component at a time. Server names match by
// component, ignoring case and a leading qualifier. The two exported calls use only the text side
// and never look at the disk.
std::string_view StripQualifier(std::string_view component) {
    for (std::string_view prefix : {"CN=", "OU=", "O=", "C="})
        if (component.size() >= prefix.size() && AsciiEqualNoCase(component.substr(0, prefix.size()), prefix))
            return component.substr(prefix.size());
    return component;
}

// The first entry of dir (name order) equal to name without regard to ASCII case.
std::string MatchNoCase(const std::string &dir, std::string_view name) {
    DIR *d = ::opendir(dir.empty() ? "/" : dir.c_str());
    if (d == nullptr)
        return {};
    std::vector<std::string> matches;
    while (dirent *entry = ::readdir(d))
        if (AsciiEqualNoCase(entry->d_name, name))
            matches.emplace_back(entry->d_name);
    ::closedir(d);
    if (matches.empty())
        return {};
    // readdir gives no fixed order, so the smallest name is taken to make the choice repeatable
    // when "Mail" and "mail" both exist.
    return *std::min_element(matches.begin(), matches.end());
}

} // namespace

// The parts are read from the right: "Hub!!a.nsf" has a server and no port, "P1!!Hub!!a.nsf" has
// both. On an error out stays empty.
STATUS SplitNetPath(std::string_view path, NetPath &out) {
    out = NetPath{};
    std::vector<std::string_view> parts = Split(path, "!!");
    if (parts.size() > 3)
        return ERR_SI_PATH;
    for (std::string_view part : parts)
        if (part.size() > 255)
            return ERR_SI_PATH;
    if (parts.back().empty())
        return ERR_SI_PATH;
    out.file = parts.back();
    if (parts.size() >= 2)
        out.server = parts[parts.size() - 2];
    if (parts.size() == 3)
        out.port = parts[0];
    return NOERROR;
}

// "CN=Hub/O=Org" equals "hub/org", but "Hub" alone does not, since the number of components must
// agree. The qualifiers are dropped, not compared.
bool ServerNamesEqual(std::string_view a, std::string_view b) {
    auto left = Split(a, "/"), right = Split(b, "/");
    if (left.size() != right.size())
        return false;
    for (size_t i = 0; i < left.size(); ++i)
        if (!AsciiEqualNoCase(StripQualifier(left[i]), StripQualifier(right[i])))
            return false;
    return true;
}

bool IsLocalServer(std::string_view server) {
    return server.empty() || ServerNamesEqual(server, LocalServerName());
}

STATUS ServerDataDirectory(std::string_view server, std::string &directory) {
    if (IsLocalServer(server)) {
        directory = DataDirectory();
        return NOERROR;
    }
    // Entries have the form name|directory and are separated by semicolons. One without a bar is
    // skipped, and the first matching name wins.
    std::string map = IniValue("StandIn_Servers").value_or(std::string());
    for (std::string_view entry : Split(map, ";")) {
        size_t bar = entry.find('|');
        if (bar == std::string_view::npos)
            continue;
        if (ServerNamesEqual(Trim(entry.substr(0, bar)), server)) {
            directory = std::string(Trim(entry.substr(bar + 1)));
            // Callers append their own slash, so trailing ones go. A lone "/" is kept.
            while (directory.size() > 1 && directory.back() == '/')
                directory.pop_back();
            return NOERROR;
        }
    }
    return ERR_SI_SERVER_NOT_RESPONDING;
}

STATUS ResolveDatabasePath(std::string_view path, std::string &full) {
    struct stat ignored {};
    return ResolveDatabasePath(path, full, ignored);
}

// On success found describes the last component if it exists exactly as given. It is all zero when
// the name had to be matched by case, does not exist, or the path is absolute.
STATUS ResolveDatabasePath(std::string_view path, std::string &full, struct stat &found) {
    found = {};
    NetPath net;
    if (STATUS status = SplitNetPath(path, net))
        return status;
    std::string file = net.file;
    std::replace(file.begin(), file.end(), '\\', '/');
    if (file.size() >= 2 && ((file[0] >= 'A' && file[0] <= 'Z') || (file[0] >= 'a' && file[0] <= 'z')) &&
        file[1] == ':')
        return ERR_SI_PATH;
    // Only a whole ".." component is refused, so "a..b" passes. Backslashes are already slashes
    // here, so "..\x" is caught too.
    auto components = Split(file, "/");
    for (std::string_view component : components)
        if (component == "..")
            return ERR_SI_PATH;
    std::string base;
    // SplitNetPath refuses an empty file part, so there is a first character. An absolute path is
    // taken as it is, but a server named with it must still be known.
    if (file[0] == '/') {
        if (!net.server.empty() && !IsLocalServer(net.server)) {
            std::string ignored;
            if (STATUS status = ServerDataDirectory(net.server, ignored))
                return status;
        }
        full = file;
        return NOERROR;
    }
    if (STATUS status = ServerDataDirectory(net.server, base))
        return status;
    std::string current = base;
    for (std::string_view component : components) {
        if (component.empty() || component == ".")
            continue;
        std::string next = current + "/" + std::string(component);
        found = {};
        // lstat describes a symbolic link itself, not its target.
        if (::lstat(next.c_str(), &found) != 0) {
            found = {};
            // With "mail" on disk below /data, "Mail" becomes /data/mail. Without a match the
            // given spelling stays, so the path of a file yet to be created can be resolved.
            std::string match = MatchNoCase(current, component);
            if (!match.empty())
                next = current + "/" + match;
        }
        current = std::move(next);
    }
    full = current;
    return NOERROR;
}

} // namespace standin

using standin::Call;

DOMINO_API STATUS OSPathNetParse(const char *path, char *port, char *server, char *file) {
    Call call("OSPathNetParse");
    std::string_view text = standin::CText(path, standin::kPathArgumentLimit);
    // The outputs are emptied first, so a failing call leaves no old text in them. Each buffer
    // must hold MAXPATH bytes.
    standin::CopyOut({}, port, MAXPATH);
    standin::CopyOut({}, server, MAXPATH);
    standin::CopyOut({}, file, MAXPATH);
    if (STATUS status = call.Enter(text))
        return status;
    standin::NetPath net;
    if (STATUS status = standin::SplitNetPath(text, net))
        return call.Result(status);
    standin::CopyOut(net.port, port, MAXPATH);
    standin::CopyOut(net.server, server, MAXPATH);
    standin::CopyOut(net.file, file, MAXPATH);
    return NOERROR;
}

DOMINO_API STATUS OSPathNetConstruct(const char *port, const char *server, const char *file, char *out) {
    Call call("OSPathNetConstruct");
    standin::CopyOut({}, out, MAXPATH);
    std::string_view portText = standin::CText(port, standin::kPathArgumentLimit),
                     serverText = standin::CText(server, standin::kPathArgumentLimit),
                     fileText = standin::CText(file, standin::kPathArgumentLimit);
    if (STATUS status = call.Enter(serverText.empty() ? fileText : serverText))
        return status;
    if (out == nullptr)
        return call.Result(ERR_SI_ARGUMENT);
    std::string path;
    // A port without a server is dropped, because a path of two parts would be read back as server
    // and file.
    if (!serverText.empty()) {
        if (!portText.empty())
            path.append(portText).append("!!");
        path.append(serverText).append("!!");
    }
    path.append(fileText);
    if (path.size() > 255)
        return call.Result(ERR_SI_TOO_LONG);
    standin::CopyOut(path, out, MAXPATH);
    return NOERROR;
}
