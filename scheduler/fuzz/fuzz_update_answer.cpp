// fuzz_update_answer - feeds arbitrary bytes to the module update client's reading of the update service's answer.
//
// The first eight input bytes are the installed version number, the rest is the answer's body. Whatever comes, the
// reader either offers nothing or offers the installer by its name, at a version newer than the installed one; a
// crash, a leak, an unbounded allocation or an offer that breaks those rules is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "scheduler/ModuleUpdateClient.h"

namespace {

constexpr char kInstallerName[] = "ravelindominomodule.exe";

bool EndsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::uint64_t current = 0;
    if (size < sizeof current) {
        return 0;
    }
    std::memcpy(&current, data, sizeof current);
    const std::string body(reinterpret_cast<const char *>(data + sizeof current), size - sizeof current);
    std::string version, location, digest;
    if (ParseUpdateAnswer(body, current, version, location, digest)) {
        if (!EndsWith(location, std::string("/") + kInstallerName) || VersionTextToNumber(version) <= current) {
            __builtin_trap();
        }
    }
    return 0;
}
