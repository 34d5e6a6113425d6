// ModuleUpdateClient - the module update service's query, the installer's download and its signature check.
//
// An answer is held whole in memory and bounded by kMaxAnswerBytes; an installer is written to its file as it arrives,
// its digest computed on the way, so memory stays flat whatever its size, and it is bounded by kMaxInstallerBytes.
// Each exchange ends at its deadline, or sooner when its answer comes slower than the minimum rate (notes.ini); a
// response of another status than 200 is not read past its status line. The installer file is created anew in a
// folder that only this process's user may enter, and is removed again unless its digest matched; so nobody can
// change it between its checks and its start.
#include "scheduler/ModuleUpdateClient.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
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
#include "quarto/tokens.h"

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
constexpr std::uint32_t kLargestPart = 65535;
constexpr std::size_t kLargestPartDigits = 5;
constexpr int kPrivateFolderMode = 0700;

using quarto::internet::http::exchange_options;

// Stops an exchange at a status other than 200 and at a body larger than its limit, and remembers which it was.
class BoundedGet : public quarto::internet::http::monitor_type {
public:
    explicit BoundedGet(std::uint32_t limit) : limit_(limit) {}
    bool on_status(std::int32_t status) override {
        status_ = status;
        return status == kStatusContinue || status == kStatusOk;
    }
    bool on_response_body(const std::string &, std::uint32_t size, std::uint32_t, std::uint32_t announced) override {
        oversized_ = size > limit_ || announced > limit_;
        return !oversized_;
    }
    // Why the exchange was stopped: what (the query's answer, the installer) names the body.
    std::string Refusal(const std::string &what) const {
        if (oversized_)
            return what + " is larger than " + std::to_string(limit_) + " bytes.";
        return what + " came with status " + std::to_string(status_) + " instead of 200.";
    }

private:
    std::uint32_t limit_;
    std::int32_t status_ = 0;
    bool oversized_ = false;
};

// The exchange's deadline, and the minimum rate its answer must keep, window after window.
exchange_options Limits(std::chrono::seconds deadline, quarto::internet::http::body_sink *sink = nullptr) {
    exchange_options options;
    options.deadline = deadline;
    options.min_rate = UpdateSettings::MinimumRate();
    options.rate_window = UpdateSettings::kMinimumRateWindow;
    options.sink = sink;
    return options;
}

// One GET bounded by the monitor and the options; false with the refusal when the monitor stopped it.
bool BoundedFetch(const std::string &address, BoundedGet &monitor, const exchange_options &options,
                  const std::string &what, quarto::internet::http::response &answer, std::string &refusal) {
    try {
        answer = quarto::internet::http::get(quarto::internet::http::request(address), monitor, options);
    } catch (const quarto::internet::http::aborted &) {
        refusal = monitor.Refusal(what);
        return false;
    }
    if (answer.status != kStatusOk) {
        refusal = monitor.Refusal(what);
        return false;
    }
    return true;
}

// The installer's folder, made private to this process's user: created with mode 0700, or an existing folder of
// this user set to 0700. Empty, with the reason, when that cannot be had.
std::string PrivateUpdateFolder(std::string &refusal) {
    std::string folder =
        quarto::path_join(WideToNarrow(ProductFolderOrDataDirectory(GetDataDirectoryW())), kUpdateFolder);
    const std::string unsafe = "The update folder " + folder + " ";
    if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        refusal = unsafe + "cannot be made: " + std::strerror(errno) + ".";
        return {};
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        refusal = unsafe + "cannot be examined: " + std::strerror(errno) + ".";
        return {};
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        refusal = unsafe + "is not a folder of this user.";
        return {};
    }
    if ((status.st_mode & 07777) != kPrivateFolderMode && ::chmod(folder.c_str(), kPrivateFolderMode) != 0) {
        refusal = unsafe + "cannot be made private: " + std::strerror(errno) + ".";
        return {};
    }
    return folder;
}

// A new file that nobody else can have opened, written as the body arrives with its MD5 digest computed on the way.
// Unless Keep() is called, nothing is left at the path when the object ends.
class InstallerFile : public quarto::internet::http::body_sink {
public:
    explicit InstallerFile(std::string path) : path_(std::move(path)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFolderMode);
        if (fd_ < 0)
            error_ = errno;
    }
    ~InstallerFile() override {
        if (fd_ >= 0)
            ::close(fd_);
        if (!kept_)
            ::unlink(path_.c_str());
    }
    InstallerFile(const InstallerFile &) = delete;
    InstallerFile &operator=(const InstallerFile &) = delete;

    bool Opened() const { return fd_ >= 0; }
    void write(const char *bytes, std::size_t count) override {
        digest_.update(bytes, count);
        if (!WriteAll(fd_, std::string_view(bytes, count))) {
            error_ = errno;
            throw quarto::internet::http::aborted(""); // no use receiving what cannot be kept
        }
    }
    bool Failed() const { return error_ != 0; }
    std::string HexDigest() { return digest_.hex_digest(); }
    // Flushes and closes the file; false with the reason when any write, the flush or the close failed.
    bool Finish(std::string &refusal) {
        if (error_ == 0 && ::fsync(fd_) != 0)
            error_ = errno;
        if (::close(fd_) != 0 && error_ == 0)
            error_ = errno;
        fd_ = -1;
        if (error_ != 0)
            refusal = Failure();
        return error_ == 0;
    }
    std::string Failure() const {
        return "The installer cannot be written to " + path_ + ": " + std::strerror(error_) + ".";
    }
    void Keep() { kept_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    bool kept_ = false;
    quarto::coding::md5 digest_;
};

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

bool ReadVersionText(const std::string &text, std::uint64_t &number) {
    const quarto::text::tokens parts(text, ".");
    if (parts.size() == 0)
        return false;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const std::string &part = parts[index];
        if (part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const std::size_t first = part.find_first_not_of('0');
        const std::string significant = first == std::string::npos ? std::string() : part.substr(first);
        if (significant.size() > kLargestPartDigits || std::strtoul(significant.c_str(), nullptr, 10) > kLargestPart)
            return false;
    }
    number = VersionTextToNumber(text);
    return true;
}

bool ParseUpdateAnswer(const std::string &body, std::uint64_t current, std::string &newVersion, std::string &location,
                       std::string &digest) {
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

bool QueryModuleUpdate(const std::string &currentVersion, std::string &newVersion, std::string &location,
                       std::string &digest, std::string &refusal) {
    refusal.clear();
    const std::string host = UpdateSettings::Host();
    if (host.empty())
        return false;
    std::uint64_t current = 0;
    if (!ReadVersionText(currentVersion, current)) {
        refusal = "The installed version \"" + currentVersion + "\" cannot be read; the update service was not asked.";
        return false;
    }
    BoundedGet monitor(kMaxAnswerBytes);
    quarto::internet::http::response answer;
    if (!BoundedFetch("http://" + host + kQueryPath + UpdateSettings::CheckValue(), monitor,
                      Limits(UpdateSettings::QueryDeadline()), "The update service's answer", answer, refusal))
        return false;
    return ParseUpdateAnswer(answer.body, current, newVersion, location, digest);
}

bool DownloadModuleInstaller(const std::string &location, const std::string &expectedDigest, std::string &path,
                             std::string &refusal) {
    refusal.clear();
    const std::string folder = PrivateUpdateFolder(refusal);
    if (folder.empty())
        return false;
    // An installer of an earlier run goes first, so that only this download's bytes can be started.
    const std::string installer = quarto::path_join(folder, kInstallerName);
    if (::unlink(installer.c_str()) != 0 && errno != ENOENT) {
        refusal =
            "The installer of an earlier run cannot be removed from " + installer + ": " + std::strerror(errno) + ".";
        return false;
    }
    InstallerFile file(installer);
    if (!file.Opened()) {
        refusal = file.Failure();
        return false;
    }
    BoundedGet monitor(kMaxInstallerBytes);
    quarto::internet::http::response answer;
    if (!BoundedFetch(location, monitor, Limits(UpdateSettings::DownloadDeadline(), &file), "The installer", answer,
                      refusal)) {
        if (file.Failed())
            refusal = file.Failure();
        return false;
    }
    if (!file.Finish(refusal))
        return false;
    const std::string received = file.HexDigest();
    if (received != expectedDigest) {
        refusal =
            "The installer's MD5 digest " + received + " differs from the offered digest \"" + expectedDigest + "\".";
        return false;
    }
    file.Keep();
    path = installer;
    return true;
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
