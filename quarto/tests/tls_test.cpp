// The TLS transport against "openssl s_server" on loopback: data both ways, and refusal of a server whose
// certificate does not verify or does not carry the name asked for.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "quarto/address_ip4.h"
#include "quarto/environment.h"
#include "quarto/exception.h"
#include "quarto/tcp_ssl.h"
#include "quarto/tests/tls_server.h"

namespace {

using namespace quarto::internet;
using transport::tcp::ssl;

class TlsTransport : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<quarto_test::tls_server>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        ASSERT_EQ(server->failure(), "");
        ::setenv("PLATWIN_TLS_CAFILE", server->ca_file().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("PLATWIN_TLS_CAFILE"); }

    // What a handshake with this target name raises; empty when it succeeds.
    std::string handshake_error(const std::string &target, ssl &connection) {
        address::ip4 peer("127.0.0.1", server->port());
        connection.open(peer);
        connection.connect(peer);
        ssl::credentials credentials;
        try {
            connection.client_handshake(credentials, target);
        } catch (const quarto::exception &e) {
            return e.what();
        }
        return "";
    }

    environment env;
    static std::unique_ptr<quarto_test::tls_server> server;
};

std::unique_ptr<quarto_test::tls_server> TlsTransport::server;

TEST_F(TlsTransport, ExchangesLinesOfAnySize) {
    ssl connection;
    ASSERT_EQ(handshake_error("localhost", connection), "");
    EXPECT_EQ(connection.connection_information().dwProtocol, 0x800u);
    // Two long lines in one flush are more than one record; each answer arrives in several receives of at most
    // 4096 bytes. A last short line follows, since a line reader looks one byte past each line end.
    std::string first;
    std::string second;
    for (int i = 0; i < 12000; ++i) {
        first += static_cast<char>('a' + i % 26);
        second += static_cast<char>('A' + i % 26);
    }
    connection.write_line("hello", false);
    connection.write_line(first, false);
    connection.write_line(second, false);
    connection.write_line("end", true);
    std::string line;
    connection.read_line(line);
    EXPECT_EQ(line, "olleh");
    for (std::string *sent : {&first, &second}) {
        connection.read_line(line);
        std::reverse(sent->begin(), sent->end());
        EXPECT_TRUE(line == *sent) << "a long line came back as " << line.size() << " bytes";
    }
    EXPECT_GT(connection.sent(), 24000u);
    EXPECT_GT(connection.received(), 24000u);
}

TEST_F(TlsTransport, ChecksTheNameByAddressToo) {
    ssl connection;
    EXPECT_EQ(handshake_error("127.0.0.1", connection), "");
}

TEST_F(TlsTransport, RefusesAnotherName) {
    ssl connection;
    EXPECT_EQ(handshake_error("wrong.example", connection), "internet.transport.security.wrong_principal[]");
}

TEST_F(TlsTransport, RefusesAnUntrustedServer) {
    ::unsetenv("PLATWIN_TLS_CAFILE");
    ssl connection;
    EXPECT_EQ(handshake_error("localhost", connection),
              "internet.transport.security.context[InitializeSecurityContext returned status 0x80090325]");
}

TEST_F(TlsTransport, RefusesAnEmptyTargetBeforeSending) {
    ssl connection;
    EXPECT_EQ(handshake_error("", connection), "internet.transport.security.wrong_principal[]");
    EXPECT_EQ(connection.sent(), 0u);
}

} // namespace
