// The module update client's cost over the work it cannot avoid: VerifyInstallerSignature of a signed 20 MB
// installer against hashing the same file with SHA-256 in process (as sha256sum does), and DownloadModuleInstaller
// of 20 MB from a loopback server against reading the same response from a plain socket.
#include <cstdlib>
#include <fstream>
#include <openssl/evp.h>
#include <string>

#include <benchmark/benchmark.h>

#include "domino/api.h"
#include "domino/os.h"

#include "quarto/environment.h"
#include "quarto/md5.h"

#include "scheduler/ModuleUpdateClient.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/ScratchInstallation.h"
#include "tests/support/SignedFile.h"
#include "tests/support/TestCertificates.h"

namespace {

// Times two pairs of benchmarks over one 20 MB payload: signature check against plain hashing, and
// installer download against a raw socket read. Each takes its files from Shared(), called ahead
// of the timing loop so that building them is not measured. All four report throughput against the
// same nominal size, so the two figures of a pair compare directly. Three of them stop with an
// error when the call under test fails, so a refusal is not reported as a fast run.
constexpr std::size_t kInstallerBytes = 20 * 1024 * 1024;

// A temporary installation (notes.ini, data directory), a signer and a signed 20 MB installer, made once.
struct Setup {
    test_support::ScratchInstallation installation{"rvupdatebench"}; // removed after the destructor's NotesTerm
    std::string signedInstaller;
    std::string payload;
    quarto_test::test_certificates keys;

    Setup() {
        installation.WriteNotesIni("ServerName=Mail1/Acme\n");
        const std::string root = installation.Root();
        keys.issue("signer", "/CN=Benchmark Signer", "DNS:bench.test");
        payload.reserve(kInstallerBytes);
        // Fills the payload with the same bytes on every run. The cast keeps bits 24 to 31 of the
        // product: at 0 gives 0x00, 1 gives 0x9E, and 2 gives 0x13C cut to 0x3C.
        for (std::size_t at = 0; payload.size() < kInstallerBytes; ++at)
            payload += static_cast<char>((at * 2654435761u) >> 24);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before SignFile reads it.
        std::ofstream(root + "/installer.payload", std::ios::binary) << payload;
        signedInstaller = root + "/installer.signed";
        test_support::SignFile(root + "/installer.payload", keys.certificate_file("signer"), keys.key_file("signer"),
                               signedInstaller);
        // Taken from the certificate that signed the file, so it has to follow keys.issue.
        OSSetEnvironmentVariable("rvl_update_signer_sha1",
                                 test_support::ThumbprintHex(keys.certificate_file("signer")).c_str());
    }
    ~Setup() { NotesTerm(); }
};

Setup &Shared() {
    // Built by whichever benchmark asks first and destroyed at process exit, so later calls cost
    // nothing.
    static Setup setup;
    return setup;
}

void VerifySignature(benchmark::State &state) {
    const Setup &setup = Shared();
    for (auto _ : state) {
        if (!VerifyInstallerSignature(setup.signedInstaller)) {
            // SkipWithError does not leave the loop by itself, hence the return.
            state.SkipWithError("the signed installer was refused");
            return;
        }
    }
    // Counts the unsigned payload, 20,971,520 bytes an iteration, whatever size the signed file
    // has; ten iterations give 209,715,200.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kInstallerBytes));
}

void Sha256OfTheSameFile(benchmark::State &state) {
    const Setup &setup = Shared();
    std::string buffer(1 << 16, '\0');
    unsigned char digest[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        std::ifstream in(setup.signedInstaller, std::ios::binary);
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
        // A short last block fails the read but still leaves a count, so gcount keeps it in the
        // hash. 100,000 bytes arrive as 65,536, then 34,464, then 0, which ends the loop.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
            EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(in.gcount()));
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        EVP_MD_CTX_free(context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kInstallerBytes));
}

void DownloadInstaller(benchmark::State &state) {
    const Setup &setup = Shared();
    quarto::internet::environment sockets;
    test_support::LoopbackHttpServer server({{"/installer", {200, setup.payload}}});
    // Computed once outside the loop, over the very bytes the server sends.
    const std::string digest = quarto::coding::md5(setup.payload).hex_digest();
    for (auto _ : state) {
        std::string path;
        std::string refusal;
        if (!DownloadModuleInstaller(server.Url("/installer"), digest, path, refusal)) {
            state.SkipWithError("the download was refused");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kInstallerBytes));
}

void PlainSocketRead(benchmark::State &state) {
    const Setup &setup = Shared();
    test_support::LoopbackHttpServer server({{"/installer", {200, setup.payload}}});
    for (auto _ : state) {
        // Accepts a count above the body size; only a shorter one means failure.
        if (test_support::ReadResponseOverPlainSocket(server.Port(), "/installer") < kInstallerBytes) {
            state.SkipWithError("the loopback server could not be reached");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kInstallerBytes));
}

// Registration order is run order, which prints each baseline right below its subject.
BENCHMARK(VerifySignature)->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256OfTheSameFile)->Unit(benchmark::kMillisecond);
BENCHMARK(DownloadInstaller)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainSocketRead)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
