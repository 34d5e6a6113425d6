// ModuleUpdateClient - asks the update service for a newer installer of the Domino module, downloads it into the
// product folder's private "update" folder and proves where it came from.
//
// QueryModuleUpdate sends the fixed query to "/service.axd" on the host of rvl_update_host and answers true with the
// version, download address and MD5 digest of the first offered "ravelindominomodule.exe" that is newer than the
// installed version. DownloadModuleInstaller writes it as it arrives into a new file (mode 0700) in
// "<product folder>/update" (mode 0700) and keeps the file only when the MD5 digest of the received bytes equals the
// expected one.
// VerifyInstallerSignature accepts a file only when the signature it carries verifies and its signer certificate's
// SHA-1 thumbprint equals rvl_update_signer_sha1; a refused file is deleted. Each answers false for a refusal
// (another status than 200, a malformed or oversized answer, nothing newer, no host or no thumbprint configured, a
// digest mismatch, a file that cannot be written, an untrusted file) and leaves no installer behind; the query and
// the download then give the refusal's reason as a sentence for the log. Each exchange ends at its deadline, or when
// its answer comes slower than the minimum rate (UpdateSettings); failures to resolve, connect or read, a passed
// deadline and a rate too slow pass as the support library's errors naming their cause. The caller keeps a
// quarto::internet::environment.
#pragma once

#include <cstdint>
#include <string>

// True when a newer installer is offered; then newVersion, location and digest describe it. currentVersion must be
// read by ReadVersionText ("0.0.0.0" when none is known), else nothing is asked. On false, refusal holds the reason
// when there is one to tell (an unreadable version, a refused answer) and is empty when nothing newer was offered or
// no host is configured.
bool QueryModuleUpdate(const std::string &currentVersion, std::string &newVersion, std::string &location,
                       std::string &digest, std::string &refusal);
// True when the installer was received, matched the digest and was written; path then names the file. On false,
// refusal holds the reason.
bool DownloadModuleInstaller(const std::string &location, const std::string &expectedDigest, std::string &path,
                             std::string &refusal);
// True when the file's signature holds and its signer is the configured one; the file is removed otherwise.
bool VerifyInstallerSignature(const std::string &path);

// The body of the update service's answer read against the current version number: true with the first offered
// installer that is newer (see QueryModuleUpdate). Any bytes may come; nothing is thrown but std::bad_alloc.
bool ParseUpdateAnswer(const std::string &body, std::uint64_t current, std::string &newVersion, std::string &location,
                       std::string &digest);

// Four 16-bit parts, the first in the highest bits; a missing part is 0, a longer one keeps its low 16 bits.
std::uint64_t VersionTextToNumber(const std::string &version);
// A version text that can be trusted to name the installed version: parts of decimal digits only, each at most
// 65535, split at "." as VersionTextToNumber splits them (so "1.2" reads as 1.2.0.0); false for a text without any
// part, or with a part that is not such a number (the number is then left alone).
bool ReadVersionText(const std::string &text, std::uint64_t &number);
// The four parts joined by ".".
std::string VersionNumberToText(std::uint64_t version);
