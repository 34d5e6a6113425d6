// ModuleUpdateClient - asks the update service for a newer installer of the Domino module, downloads it into the
// product folder's private "update" folder and proves where it came from.
//
// QueryModuleUpdate sends the fixed query to "/service.axd" on the host of rvl_update_host and answers true with the
// version, download address and MD5 digest of the first offered "ravelindominomodule.exe" that is newer than the
// installed version. DownloadModuleInstaller fetches it, and only when the MD5 digest of the received bytes equals
// the expected one writes it as a new file (mode 0700) into "<product folder>/update" (mode 0700).
// VerifyInstallerSignature accepts a file only when the signature it carries verifies and its signer certificate's
// SHA-1 thumbprint equals rvl_update_signer_sha1; a refused file is deleted. Each answers false for a refusal
// (another status than 200, a malformed or oversized answer, nothing newer, no host or no thumbprint configured, a
// digest mismatch, a file that cannot be written, an untrusted file) and leaves no installer behind; failures to
// resolve, connect or read pass as the support library's errors. The caller keeps a quarto::internet::environment.
#pragma once

#include <cstdint>
#include <string>

// True when a newer installer is offered; then newVersion, location and digest describe it. currentVersion must be
// four decimal numbers of at most 65535 joined by "." ("0.0.0.0" when none is known), else nothing is asked.
bool QueryModuleUpdate(const std::string &currentVersion, std::string &newVersion, std::string &location,
                       std::string &digest);
// True when the installer was received, matched the digest and was written; path then names the file.
bool DownloadModuleInstaller(const std::string &location, const std::string &expectedDigest, std::string &path);
// True when the file's signature holds and its signer is the configured one; the file is removed otherwise.
bool VerifyInstallerSignature(const std::string &path);

// Four 16-bit parts, the first in the highest bits; a missing part is 0, a longer one keeps its low 16 bits.
std::uint64_t VersionTextToNumber(const std::string &version);
// The four parts joined by ".".
std::string VersionNumberToText(std::uint64_t version);
