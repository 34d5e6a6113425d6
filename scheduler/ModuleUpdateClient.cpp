// ModuleUpdateClient - the module update service's query, the installer's download and its signature check.
//
// Answers and installers are held whole in memory, so both are bounded: an answer by kMaxAnswerBytes, an installer
// by kMaxInstallerBytes; a response of another status than 200 is not read past its status line. The installer is
// written only after its digest matched, into a folder that only this process's user may enter, as a file created
// anew; so nobody can change it between its checks and its start.
#include "scheduler/ModuleUpdateClient.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "win/trust.h"

#include "quarto/exception.h"
#include "quarto/http_client.h"
#include "quarto/line_reader.h"
#include "quarto/md5.h"
#include "quarto/path_join.h"
#include "quarto/text.h"

#include "common/DominoApiTools.h"
#include "common/FileWrite.h"
#include "common/ProductEnvironment.h"
#include "common/TextEncoding.h"
#include "common/UpdateSettings.h"

namespace {

constexpr char kQueryPath[] = "/service.axd?action=queryupdate&lang=en&schema=2&productname=DIVIR&lsn=0&chk=";
constexpr char kInstallerName[] = "ravelindominomodule.exe";
constexpr char kUpdateFolder[] = "update";
constexpr std::uint32_t kMaxAnswerBytes = 1024 * 1024;
constexpr std::uint32_t kMaxInstallerBytes = 512u * 1024 * 1024;
constexpr std::int32_t kStatusOk = 200;
constexpr std::int32_t kStatusContinue = 100;
constexpr std::uint16_t kLargestPart = 65535;

// Stops an exchange at a status other than 200 and at a body larger than its limit.
class BoundedGet : public quarto::internet::http::monitor_type {
public:
    explicit BoundedGet(std::uint32_t limit) : limit_(limit) {}
    bool on_status(std::int32_t status) override { return status == kStatusContinue || status == kStatusOk; }
    bool on_response_body(const std::string &, std::uint32_t size, std::uint32_t, std::uint32_t announced) override {
        return size <= limit_ && announced <= limit_;
    }

private:
    std::uint32_t limit_;
};

// The body of a 200 answer at the address; false for another status or a body over the limit.
bool Fetch(const std::string &address, std::uint32_t limit, std::string &body) {
    BoundedGet monitor(limit);
    try {
        quarto::internet::http::response answer =
            quarto::internet::http::get(quarto::internet::http::request(address), monitor);
        if (answer.status != kStatusOk)
            return false;
        body = std::move(answer.body);
        return true;
    } catch (quarto::internet::http::aborted) {
        return false;
    }
}

// Four decimal numbers of at most five digits and 65535, joined by single dots.
bool IsVersionText(const std::string &text) {
    std::size_t parts = 0;
    std::size_t at = 0;
    while (true) {
        std::size_t digits = 0;
        std::uint32_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
            value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > 5 || value > kLargestPart)
            return false;
        ++parts;
        if (at == text.size())
            return parts == 4;
        if (text[at] != '.' || parts == 4)
            return false;
        ++at;
    }
}

// The installer's folder, made private to this process's user: created with mode 0700, or an existing folder of
// this user set to 0700. Empty when that cannot be had.
std::string PrivateUpdateFolder() {
    const std::string folder =
        quarto::path_join(WideToNarrow(ProductFolderOrDataDirectory(GetDataDirectoryW())), kUpdateFolder);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return {};
    if ((status.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return {};
    return folder;
}

// Writes the bytes as a new file that nobody else can have opened; nothing is left at the path when a step fails.
bool WriteNewFile(const std::string &path, const std::string &bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        return false;
    bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written)
        ::unlink(path.c_str());
    return written;
}

// The signer certificate's SHA-1 thumbprint from a verified state; empty when any look-up gives nothing.
std::string SignerThumbprint(win::HANDLE state) {
    win::CRYPT_PROVIDER_DATA *provider = win::WTHelperProvDataFromStateData(state);
    win::CRYPT_PROVIDER_SGNR *signer = win::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    win::CRYPT_PROVIDER_CERT *certificate = win::WTHelperGetProvCertFromChain(signer, 0);
    if (certificate == nullptr)
        return {};
    win::DWORD size = 0;
    if (!win::CertGetCertificateContextProperty(certificate->pCert, win::CERT_SHA1_HASH_PROP_ID, nullptr, &size))
        return {};
    std::string hash(size, '\0');
    if (!win::CertGetCertificateContextProperty(certificate->pCert, win::CERT_SHA1_HASH_PROP_ID, hash.data(), &size))
        return {};
    hash.resize(size);
    return hash;
}

} // namespace

bool QueryModuleUpdate(const std::string &currentVersion, std::string &newVersion, std::string &location,
                       std::string &digest) {
    const std::string host = UpdateSettings::Host();
    if (host.empty() || !IsVersionText(currentVersion))
        return false;
    std::string body;
    if (!Fetch("http://" + host + kQueryPath + UpdateSettings::CheckValue(), kMaxAnswerBytes, body))
        return false;

    quarto::text::line_reader reader(body);
    reader.finish();
    if (!reader.next_line(location) || location.empty())
        return false;
    if (location.back() != '/')
        location += '/';
    std::string line;
    if (!reader.next_line(line) || !reader.next_line(line))
        return false;
    // A negative count reads as a very large one: entries are read until one matches or the lines run out.
    const auto entries = static_cast<std::uint32_t>(quarto::text::parse_int32(line.c_str()));
    const std::uint64_t current = VersionTextToNumber(currentVersion);
    for (std::uint32_t entry = 0; entry < entries; ++entry) {
        std::string name;
        if (!reader.next_line(name))
            return false;
        quarto::text::to_lower(name);
        if (!reader.next_line(line))
            return false;
        // A signed 64-bit number, read as strtoll reads it, taken as a version number.
        newVersion = VersionNumberToText(static_cast<std::uint64_t>(std::strtoll(line.c_str(), nullptr, 10)));
        if (!reader.next_line(digest) || !reader.next_line(line))
            return false;
        if (name == kInstallerName && current < VersionTextToNumber(newVersion)) {
            location += name;
            return true;
        }
    }
    return false;
}

bool DownloadModuleInstaller(const std::string &location, const std::string &expectedDigest, std::string &path) {
    const std::string folder = PrivateUpdateFolder();
    if (folder.empty())
        return false;
    // An installer of an earlier run goes first, so that only this download's bytes can be started.
    const std::string installer = quarto::path_join(folder, kInstallerName);
    if (::unlink(installer.c_str()) != 0 && errno != ENOENT)
        return false;
    std::string body;
    if (!Fetch(location, kMaxInstallerBytes, body))
        return false;
    if (quarto::coding::md5(body).hex_digest() != expectedDigest)
        return false;
    path = installer;
    return WriteNewFile(path, body);
}

bool VerifyInstallerSignature(const std::string &path) {
    const std::wstring widePath = NarrowToWide(path);
    win::WINTRUST_FILE_INFO file{sizeof(win::WINTRUST_FILE_INFO), widePath.c_str(), nullptr, nullptr};
    win::WINTRUST_DATA trust{};
    trust.cbStruct = sizeof trust;
    trust.dwUIChoice = win::WTD_UI_NONE;
    trust.fdwRevocationChecks = win::WTD_REVOKE_NONE;
    trust.dwUnionChoice = win::WTD_CHOICE_FILE;
    trust.pFile = &file;
    trust.dwStateAction = win::WTD_STATEACTION_VERIFY;
    trust.dwProvFlags = win::WTD_SAFER_FLAG;
    trust.dwUIContext = 0;

    bool trusted = false;
    if (win::WinVerifyTrust(nullptr, &win::WINTRUST_ACTION_GENERIC_VERIFY_V2, &trust) == 0) {
        const std::string expected = UpdateSettings::SignerThumbprint();
        trusted = !expected.empty() && SignerThumbprint(trust.hWVTStateData) == expected;
    }
    trust.dwStateAction = win::WTD_STATEACTION_CLOSE;
    win::WinVerifyTrust(nullptr, &win::WINTRUST_ACTION_GENERIC_VERIFY_V2, &trust);
    if (!trusted)
        ::unlink(path.c_str());
    return trusted;
}

std::uint64_t VersionTextToNumber(const std::string &version) {
    return DominoApiTools::ParseVersion(version);
}

std::string VersionNumberToText(std::uint64_t version) {
    return quarto::text::format("%" PRIu64 ".%" PRIu64 ".%" PRIu64 ".%" PRIu64, version >> 48, (version >> 32) & 0xFFFF,
                                (version >> 16) & 0xFFFF, version & 0xFFFF);
}
