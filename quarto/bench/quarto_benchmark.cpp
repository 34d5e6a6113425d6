// The support library's bulk paths against their plain baselines: base64 encoding and decoding of 10 MB against a
// copy of the same bytes, and 100 MB sent from a TLS server transport to a TLS client transport on loopback against
// the same through plain TCP transports.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "quarto/address_ip4.h"
#include "quarto/coding.h"
#include "quarto/environment.h"
#include "quarto/tcp_raw.h"
#include "quarto/tcp_ssl.h"

#include "tests/support/TestCertificates.h"

namespace {

using namespace quarto::internet;
using transport::tcp::raw;
using transport::tcp::ssl;

// Measures base64 coding and loopback streaming, each beside a baseline without the coding or the
// encryption. The coding benchmarks share one 10 MiB buffer, made on first use and outside the
// timed loops. The stream benchmarks run stream_once() per iteration, which opens a fresh
// connection, sends from the calling thread and reads in a second one. The TLS variant also needs
// tls_setup, whose files and environment variables must be in place before its credentials are
// built.
constexpr std::size_t kCodingBytes = 10 * 1024 * 1024;
constexpr std::size_t kStreamBytes = 100 * 1024 * 1024;
constexpr std::size_t kWriteBytes = 64 * 1024;

const std::string &ten_megabytes() {
    static const std::string bytes = [] {
        std::string data(kCodingBytes, '\0');
        // The fixed seed gives the same bytes in every run, so results stay comparable; the state
        // must not be zero, because xorshift would then yield only zeros.
        std::uint32_t x = 2463534242u; // xorshift: bytes without a pattern a coder could profit from
        for (char &c : data) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        return data;
    }();
    return bytes;
}

void PlainCopy(benchmark::State &state) {
    const std::string &bytes = ten_megabytes();
    for (auto _ : state) {
        std::string copy = bytes;
        // Makes the result count as used, so the compiler cannot drop the copy being timed.
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(PlainCopy)->Unit(benchmark::kMillisecond);

void Base64Encode(benchmark::State &state) {
    const std::string &bytes = ten_megabytes();
    for (auto _ : state) {
        std::string text = quarto::coding::base64_encode(bytes, true);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(Base64Encode)->Unit(benchmark::kMillisecond);

void Base64Decode(benchmark::State &state) {
    // Encoded before the loop, so only decoding is timed.
    const std::string text = quarto::coding::base64_encode(ten_megabytes(), true);
    for (auto _ : state) {
        std::string bytes = quarto::coding::base64_decode(text, true);
        benchmark::DoNotOptimize(bytes.data());
    }
    // Counts decoded bytes, not the longer base64 text, so the rate compares directly with
    // PlainCopy and Base64Encode.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCodingBytes));
}
BENCHMARK(Base64Decode)->Unit(benchmark::kMillisecond);

// A certificate store with one server certificate for localhost, made once.
struct tls_setup {
    tls_setup() {
        certificates.issue("server", "/CN=Bench Server", "DNS:localhost");
        store = certificates.folder() + "/store";
        std::filesystem::create_directories(store + "/MY");
        std::ofstream file(store + "/MY/server.pem");
        file << std::ifstream(certificates.certificate_file("server")).rdbuf()
             << std::ifstream(certificates.key_file("server")).rdbuf();
        // Flushes certificate and key to disk before the credentials below are built.
        file.close();
        ::setenv("PLATWIN_CERTSTORE", store.c_str(), 1);
        ::setenv("PLATWIN_TLS_CAFILE", certificates.ca_file().c_str(), 1);
        server = std::make_unique<ssl::credentials>("Bench Server");
        client = std::make_unique<ssl::credentials>(); // reads the CA file named above
    }
    // Declared first and therefore destroyed last, after both credentials.
    quarto_test::test_certificates certificates;
    std::string store;
    std::unique_ptr<ssl::credentials> server;
    std::unique_ptr<ssl::credentials> client;
};

// One connection: the server sends kStreamBytes, the client in another thread reads them all.
template <class Transport> void stream_once(tls_setup *tls) {
    raw listener;
    // Port 0 lets the system choose a free port; local_address() below fetches the real one for
    // the client.
    address::ip4 loopback("127.0.0.1", 0);
    listener.open(loopback);
    listener.bind(loopback);
    listener.listen();
    address::ip4 at;
    listener.local_address(at);
    // The client needs its own thread because accept, handshake and writes occupy this one. The
    // listener is already listening, so connecting may come before accept. The captured locals
    // stay alive until join().
    std::thread reader([&] {
        Transport client;
        client.open(at);
        client.connect(at);
        // Decided at compile time, so the raw variant needs no handshake method and never touches
        // its null tls pointer.
        if constexpr (std::is_same_v<Transport, ssl>) {
            client.client_handshake(*tls->client, "localhost");
        }
        std::string piece;
        std::size_t total = 0;
        // TCP keeps no write boundaries, so the end is found by counting bytes, not reads.
        while (total < kStreamBytes) {
            client.read_available(piece);
            total += piece.size();
        }
    });
    Transport server;
    server.accept(listener);
    if constexpr (std::is_same_v<Transport, ssl>) {
        server.server_handshake(*tls->server);
    }
    const std::string block(kWriteBytes, 'x');
    // 100 MiB in blocks of 64 KiB makes exactly 1600 writes, so the sender stops at the very total
    // the reader waits for.
    for (std::size_t sent = 0; sent < kStreamBytes; sent += block.size()) {
        server.write(block);
    }
    // Joining here puts the reading of the last byte inside the measured time.
    reader.join();
}

void PlainTcp100MB(benchmark::State &state) {
    environment env;
    for (auto _ : state) {
        stream_once<raw>(nullptr);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamBytes));
}
// Wall time is used because part of the work runs in the reader thread, which the main thread's
// CPU time leaves out.
BENCHMARK(PlainTcp100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void Tls100MB(benchmark::State &state) {
    environment env;
    // Static, because the library may call this function several times while it settles the
    // iteration count; the certificates are then made once.
    static tls_setup tls;
    if (!tls.certificates.failure().empty()) {
        state.SkipWithError(tls.certificates.failure().c_str());
        return;
    }
    for (auto _ : state) {
        stream_once<ssl>(&tls);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(Tls100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
