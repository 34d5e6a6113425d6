// The server side of the TLS transport: credentials from the certificate store, and handshakes with openssl
// s_client, with the library's own client in another thread, and with a client whose bytes the test places.
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <poll.h>
#include <stdlib.h>
#include <string>

#include <gtest/gtest.h>

#include "win/winsock.h"

#include "quarto/address_ip4.h"
#include "quarto/environment.h"
#include "quarto/exception.h"
#include "quarto/tcp_raw.h"
#include "quarto/tcp_ssl.h"
#include "quarto/tests/openssl_process.h"
#include "quarto/tests/scripted_tls_client.h"
#include "quarto/tests/what_of.h"

#include "tests/support/TestCertificates.h"

namespace {

using namespace quarto::internet;
using quarto_test::scripted_tls_client;
using quarto_test::what_of;
using transport::tcp::raw;
using transport::tcp::ssl;

constexpr int generous_milliseconds = 30000;

// Runs the call in another thread: its text, or the what() of the library exception it raised.
template <typename F> std::future<std::string> in_thread(F call) {
    return std::async(std::launch::async, [call]() mutable {
        try {
            return std::string(call());
        } catch (const quarto::exception &e) {
            return std::string(e.what());
        }
    });
}

// Blocks no longer than the deadline: a receive that waits longer fails the test with a time-out.
void bound_receives(const transport::base &transport) {
    const win::DWORD limit = generous_milliseconds;
    win::setsockopt(transport.socket(), win::SOL_SOCKET, win::SO_RCVTIMEO, reinterpret_cast<const char *>(&limit),
                    sizeof limit);
}

class TlsServer : public ::testing::Test {
protected:
    // The store "MY": "Mail Gateway" (for localhost) comes before "Backup Gateway" in name order; "Keyless Relay"
    // has no private key in its file.
    static void SetUpTestSuite() {
        certificates = std::make_unique<quarto_test::test_certificates>();
        certificates->issue("a-relay", "/CN=Keyless Relay", "DNS:relay.example");
        certificates->issue("b-gateway", "/O=Example/CN=Mail Gateway", "DNS:localhost,IP:127.0.0.1");
        certificates->issue("c-gateway", "/CN=Backup Gateway", "DNS:backup.example");
        std::filesystem::create_directories(store() + "/MY");
        for (const char *name : {"a-relay", "b-gateway", "c-gateway"}) {
            std::ofstream file(store() + "/MY/" + name + ".pem");
            file << std::ifstream(certificates->certificate_file(name)).rdbuf();
            if (std::string(name) != "a-relay") {
                file << std::ifstream(certificates->key_file(name)).rdbuf();
            }
        }
    }
    static void TearDownTestSuite() { certificates.reset(); }
    static std::string store() { return certificates->folder() + "/store"; }

    void SetUp() override {
        ASSERT_EQ(certificates->failure(), "");
        ::setenv("PLATWIN_CERTSTORE", store().c_str(), 1);
        ::setenv("PLATWIN_TLS_CAFILE", certificates->ca_file().c_str(), 1);
        listener.open(address::ip4("127.0.0.1", 0));
        listener.bind(address::ip4("127.0.0.1", 0));
        listener.listen();
        listener.local_address(listening_at);
    }
    void TearDown() override {
        ::unsetenv("PLATWIN_CERTSTORE");
        ::unsetenv("PLATWIN_TLS_CAFILE");
    }

    // Accepts the next connection into the transport once a client has connected, within the deadline.
    bool accept_into(transport::tcp::base &server) {
        pollfd ready{static_cast<int>(listener.socket()), POLLIN, 0};
        if (::poll(&ready, 1, generous_milliseconds) != 1) {
            return false;
        }
        server.accept(listener);
        bound_receives(server);
        return true;
    }

    // Reads the plain command, then moves the connection into the TLS transport, which takes over its socket.
    static void start_tls(raw &plain, ssl &server) {
        std::string line;
        plain.read_line(line);
        ASSERT_EQ(line, "STARTTLS");
        server.take_over(plain);
        EXPECT_EQ(plain.socket(), win::INVALID_SOCKET);
    }

    static std::unique_ptr<quarto_test::test_certificates> certificates;
    environment env;
    raw listener;
    address::ip4 listening_at;
};

std::unique_ptr<quarto_test::test_certificates> TlsServer::certificates;

TEST_F(TlsServer, CredentialsComeFromTheStoreBySubject) {
    EXPECT_NO_THROW(ssl::credentials("gateway"));
    EXPECT_NO_THROW(ssl::credentials("cn=MAIL gateway")); // part of the subject, case ignored
    struct row {
        const char *subject;
        const char *store;
        const char *what;
    };
    const row rows[] = {
        {"no such host", nullptr,
         "internet.transport.security.certificate_not_found[CertFindCertificateInStore returned status 0x80092004]"},
        {"gateway", "/nowhere",
         "internet.transport.security.store_failed[CertOpenSystemStore returned status 0x00000002]"},
        {"relay", nullptr, "internet.transport.security[AcquireCredentialsHandle returned status 0x8009030e]"},
    };
    for (const row &r : rows) {
        if (r.store != nullptr) {
            ::setenv("PLATWIN_CERTSTORE", (store() + r.store).c_str(), 1);
        }
        EXPECT_EQ(what_of([&] { ssl::credentials credentials(r.subject); }), r.what) << r.subject;
        ::setenv("PLATWIN_CERTSTORE", store().c_str(), 1);
    }
}

TEST_F(TlsServer, AnswersOpensslClient) {
    ssl::credentials credentials("gateway");
    // The client insists on the test CA and the name localhost, so only the first matching certificate will do.
    quarto_test::openssl_process client({"s_client", "-connect", "127.0.0.1:" + std::to_string(listening_at.port()),
                                         "-quiet", "-CAfile", certificates->ca_file(), "-verify_hostname", "localhost",
                                         "-verify_return_error"},
                                        true);
    ASSERT_TRUE(client.started());
    ssl server;
    ASSERT_TRUE(accept_into(server));
    server.server_handshake(credentials);
    EXPECT_EQ(server.connection_information().dwProtocol, 0x400u);

    client.write("hello from s_client\r\n");
    std::string line;
    server.read_line(line);
    EXPECT_EQ(line, "hello from s_client");
    server.write_line("hello from the server", true);
    EXPECT_NE(client.read_until("hello from the server\r\n", std::chrono::seconds(30)).find("hello from the server"),
              std::string::npos);
    server.shutdown(true, true);
}

// The library's client in another thread, both sides starting in plain text and taking the connection over.
TEST_F(TlsServer, AnswersOwnClientAfterPlainStart) {
    std::string large;
    for (int i = 0; i < 50000; ++i) {
        large += static_cast<char>('a' + i % 26);
    }
    auto client_side = in_thread([&] {
        raw plain;
        plain.open(listening_at);
        plain.connect(listening_at);
        bound_receives(plain);
        std::string line;
        plain.read_line(line);
        if (line != "220 ready") {
            return "plain greeting: " + line;
        }
        plain.write_line("STARTTLS", true);
        ssl secure;
        secure.take_over(plain);
        ssl::credentials credentials;
        secure.client_handshake(credentials, "localhost");
        secure.write_line(large, true);
        secure.read_line(line);
        return line;
    });

    raw plain;
    ASSERT_TRUE(accept_into(plain));
    plain.write_line("220 ready", true);
    ssl server;
    ASSERT_NO_FATAL_FAILURE(start_tls(plain, server));
    ssl::credentials credentials("gateway");
    server.server_handshake(credentials);
    std::string line;
    server.read_line(line);
    EXPECT_TRUE(line == large) << "the large line came as " << line.size() << " bytes";
    std::string reply(line.rbegin(), line.rend());
    server.write_line(reply, true);
    EXPECT_TRUE(client_side.get() == reply);
    EXPECT_GT(server.received(), 50000u);
    EXPECT_GT(server.sent(), 50000u);
}

// Handshake records cut across receives; then a resumed session, in which the client's last handshake message and
// its first record arrive in one receive.
TEST_F(TlsServer, CopesWithSplitRecordsAndDataAfterTheLastHandshakeMessage) {
    ssl::credentials credentials("gateway");
    auto serve = [&](ssl &server) {
        return in_thread([&credentials, connection = &server] {
            connection->server_handshake(credentials);
            std::string line;
            connection->read_line(line);
            connection->write_line("got " + line, true);
            return line;
        });
    };

    SSL_SESSION *session = nullptr;
    {
        scripted_tls_client client(certificates->ca_file());
        ASSERT_TRUE(client.connect(listening_at.port()));
        ssl server;
        ASSERT_TRUE(accept_into(server));
        auto served = serve(server);
        client.step("");
        std::string hello = client.pending();
        ASSERT_GT(hello.size(), 10u);
        // Inside the record header, then inside the record: each piece is read before the next is sent.
        client.send_raw(hello.substr(0, 3));
        ASSERT_TRUE(quarto_test::wait_until_read(static_cast<int>(server.socket())));
        client.send_raw(hello.substr(3, 7));
        ASSERT_TRUE(quarto_test::wait_until_read(static_cast<int>(server.socket())));
        client.send_raw(hello.substr(10));
        ASSERT_TRUE(client.finish_handshake());
        client.encrypt("first\r\n");
        client.send_raw(client.pending());
        EXPECT_EQ(served.get(), "first");
        EXPECT_EQ(client.decrypt(client.receive_raw()), "got first\r\n");
        session = client.session();
    }
    ASSERT_NE(session, nullptr);

    scripted_tls_client client(certificates->ca_file(), session);
    SSL_SESSION_free(session);
    ASSERT_TRUE(client.connect(listening_at.port()));
    ssl server;
    ASSERT_TRUE(accept_into(server));
    auto served = serve(server);
    client.step("");
    client.send_raw(client.pending());
    std::string from_server = client.receive_raw();
    while (!client.step(from_server)) {
        from_server = client.receive_raw();
        ASSERT_FALSE(from_server.empty()) << "the server stopped in the handshake";
    }
    ASSERT_TRUE(client.resumed());
    client.encrypt("second\r\n");
    client.send_raw(client.pending()); // the client's Finished and its first record in one send
    client.end_sending();              // nothing else follows: a lost record ends the server's wait at once
    ASSERT_EQ(served.get(), "second");
    EXPECT_EQ(client.decrypt(client.receive_raw()), "got second\r\n");
}

// A plain connection whose first receive already holds the client's first handshake record with the command.
TEST_F(TlsServer, TakeOverKeepsUnreadBytesAsHandshakeInput) {
    scripted_tls_client client(certificates->ca_file());
    ASSERT_TRUE(client.connect(listening_at.port()));
    raw plain;
    ASSERT_TRUE(accept_into(plain));
    plain.write_line("220 ready", true);
    EXPECT_EQ(client.receive_raw(), "220 ready\r\n");
    client.step("");
    client.send_raw("STARTTLS\r\n" + client.pending());
    ssl server;
    ASSERT_NO_FATAL_FAILURE(start_tls(plain, server));
    ssl::credentials credentials("gateway");
    std::string line;
    auto served = in_thread([&] {
        server.server_handshake(credentials);
        server.read_line(line);
        return line;
    });
    ASSERT_TRUE(client.finish_handshake());
    client.encrypt("under tls\r\n");
    client.send_raw(client.pending());
    EXPECT_EQ(served.get(), "under tls");
}

TEST_F(TlsServer, ClientClosingInTheHandshakeEndsIt) {
    ssl::credentials credentials("gateway");
    {
        scripted_tls_client client(certificates->ca_file());
        ASSERT_TRUE(client.connect(listening_at.port()));
        client.step("");
        std::string hello = client.pending();
        client.send_raw(hello.substr(0, hello.size() / 2));
    } // closed with half a record sent
    ssl server;
    ASSERT_TRUE(accept_into(server));
    EXPECT_EQ(what_of([&] { server.server_handshake(credentials); }),
              "internet.transport.connection_failed.connection_closed[recv() failed]");
}

} // namespace
