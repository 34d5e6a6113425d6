// The HTTP client: requests from URLs, whole exchanges with a scripted server on loopback, malformed answers, and
// the monitor that watches and stops an exchange.
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarto/address_ip4.h"
#include "quarto/environment.h"
#include "quarto/exception.h"
#include "quarto/http_client.h"
#include "quarto/http_response_reader.h"
#include "quarto/tests/memory_transport.h"
#include "quarto/tests/what_of.h"

#include "tests/support/LoopbackHttpServer.h"

namespace {

using namespace quarto::internet;
using namespace quarto_test;
using test_support::CloseOrderly;
using test_support::LoopbackHttpServer;
using test_support::PauseFor;
using test_support::ResetConnection;
using test_support::ScriptStep;
using test_support::SendBytes;
using test_support::UnansweringListener;

// Folds a response or an exception into one value that a table row can be compared with. On
// failure status and body keep their defaults, because they are assigned after http::get() has
// returned.
struct outcome {
    std::int32_t status = 0;
    std::string body;
    std::string error; // what() of the exception, empty on success
};

// The request is built inside the try block, so a failure in parsing the URL or resolving the host
// also ends up in error. Exceptions outside the quarto::exception tree pass through to the test.
outcome exchange(LoopbackHttpServer &server, http::monitor_type &monitor, const std::string &path = "/") {
    outcome result;
    try {
        http::request request(server.Url(path));
        http::response response = http::get(request, monitor);
        result.status = response.status;
        result.body = response.body;
    } catch (const quarto::exception &e) {
        result.error = e.what();
    }
    return result;
}

// Same folding for an exchange with its own options; the path is fixed to "/".
outcome exchange(LoopbackHttpServer &server, http::monitor_type &monitor, const http::exchange_options &options) {
    outcome result;
    try {
        http::response response = http::get(http::request(server.Url("/")), monitor, options);
        result.status = response.status;
        result.body = response.body;
    } catch (const quarto::exception &e) {
        result.error = e.what();
    }
    return result;
}

// Owns the server and the monitor for one exchange; both are destroyed once the outcome has been
// built. It takes the steps by value, so a const table row can be passed and stays intact.
outcome exchange(std::vector<ScriptStep> steps, const http::exchange_options &options = {}) {
    LoopbackHttpServer server(std::move(steps));
    http::monitor_type monitor;
    return exchange(server, monitor, options);
}

// Records what it sees; says no at the step it is told to.
class recording_monitor : public http::monitor_type {
public:
    // Takes "request", "status" or "body", the names compared in the hooks below. Left empty it
    // matches none of them, and the exchange runs to its end.
    std::string stop_at;
    // Kept apart from seen, so the status codes do not appear in the list of other events.
    std::vector<std::int32_t> statuses;
    std::vector<std::string> seen;

    // Returning false makes the client give up with "http.aborted[]", as the stop cases below
    // check.
    bool on_request(const std::string &method, const std::string &path) override {
        seen.push_back("request " + method + " " + path);
        return stop_at != "request";
    }
    bool on_status(std::int32_t status) override {
        statuses.push_back(status);
        return stop_at != "status";
    }
    // Records the header but is no stopping point, whatever stop_at holds.
    bool on_request_header(const std::string &name, const std::string &value) override {
        seen.push_back("header " + name + ": " + value);
        return true;
    }
    bool on_response_header(const std::string &name, const std::string &) override {
        seen.push_back("response header " + name);
        return true;
    }
    // The second argument is the running total and the last the announced length, so a body of 4
    // bytes arriving in halves gives "body 2/4" and then "body 4/4". The text of the body and the
    // size of the piece are ignored.
    bool on_response_body(const std::string &, std::uint32_t size, std::uint32_t, std::uint32_t announced) override {
        seen.push_back("body " + std::to_string(size) + "/" + std::to_string(announced));
        return stop_at != "body";
    }
};

// The transport's cause travels in the message of http::closed.
const std::string peer_closed = "http.closed[recv() failed: connection closed]";
// Differs from peer_closed in its cause alone, which lets a table row tell an orderly close from a
// reset.
const std::string reset = "http.closed[recv() failed: connection reset]";

TEST(HttpRequest, BuiltFromUrl) {
    // Tests that resolve names or open sockets create the environment first and keep it for their
    // whole scope; after its cleanup() a name lookup fails with subsystem_not_ready.
    environment env;
    struct row {
        const char *url;
        std::uint16_t port;
        const char *path;
    };
    // The first row shows scheme and host taken without regard to case, the space escaped and the
    // fragment dropped. A missing port becomes 80, but a port that is no number becomes 0 instead
    // of raising an error. An escape already present, as in "%41", is left undecoded.
    const row rows[] = {
        {"HTTP://LocalHost:8080/a b#fragment", 8080, "/a%20b"},
        {"localhost", 80, "/"},
        {"localhost:81", 81, "/"},
        {"localhost:x81/p", 0, "/p"},
        {"http://127.0.0.1/q?x=%41#", 80, "/q?x=%41"},
    };
    for (const row &r : rows) {
        http::request request(r.url);
        EXPECT_EQ(request.address.port(), r.port) << r.url;
        EXPECT_EQ(request.path, r.path) << r.url;
        EXPECT_EQ(request.headers["HOST"], r.url[0] == 'h' && r.url[7] == '1' ? "127.0.0.1" : "localhost") << r.url;
        // Connection and Host. The size is checked after the lookup above because operator[] would
        // add an entry if the name were not found.
        EXPECT_EQ(request.headers.size(), 2u);
        EXPECT_TRUE(request.body.empty());
    }
    // Another scheme is not recognised: its name becomes the host, which does not resolve.
    EXPECT_THROW(http::request("https://no-such-host.invalid/"), quarto::internet::address::generic);
}

TEST(HttpRequest, EncodePath) {
    // The length of 10 is needed because the text holds a zero byte, at which a plain literal
    // would end. The zero byte, the space and the bytes from 0x80 up are escaped with lower-case
    // digits, while 0x7F, "%", "?", "#" and "~" pass unchanged. Since "%" is not escaped again, a
    // path that is already encoded does not become doubly encoded.
    EXPECT_EQ(http::encode_path(std::string("a\x00 \x7f\x80\xff%?#~", 10)), "a%00%20\x7f%80%ff%?#~");
    // Works byte by byte without converting the code page: the two UTF-8 bytes of one letter give
    // two escapes.
    EXPECT_EQ(http::encode_path("/\xc3\xa9"), "/%c3%a9");
}

TEST(HttpExchange, SendsTheHeadByteForByte) {
    environment env;
    LoopbackHttpServer server({SendBytes("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"), CloseOrderly()});
    http::monitor_type monitor;
    outcome result = exchange(server, monitor, "/x");
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.status, 204);
    // The whole head is compared, so the order of the headers counts too: Connection stands before
    // Host.
    EXPECT_EQ(server.Request(), "GET /x HTTP/1.1\r\nConnection: close\r\nHost: 127.0.0.1\r\n\r\n");
}

// Each answer is read whole; a body that ends early, or by anything but an orderly close, is an error.
TEST(HttpExchange, BodiesAndBrokenAnswers) {
    environment env;
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    struct row {
        const char *name;
        std::vector<ScriptStep> steps;
        std::string body;
        std::string error;
    };
    // PauseFor between two sends makes the client receive the answer in parts, which tests lines
    // and chunks that are split midway. In the 4 GB row 4294967296 is 2 to the power 32; the error
    // shows it held at 2147483647 instead of wrapping to 0, where the 5 bytes sent would count as
    // too many. Chunk sizes are hexadecimal, so the "10" in the cut-off row asks for 16 bytes and
    // gets 5.
    const std::vector<row> rows = {
        {"length", {SendBytes(ok + "Content-Length: 5\r\n\r\nhello"), CloseOrderly()}, "hello", ""},
        {"length in lower case", {SendBytes(ok + "content-length: 5\r\n\r\nhello"), CloseOrderly()}, "hello", ""},
        {"length, kept open", {SendBytes(ok + "Content-Length: 5\r\n\r\nhello"), PauseFor(3000)}, "hello", ""},
        {"length, short",
         {SendBytes(ok + "Content-Length: 5\r\n\r\nhel"), CloseOrderly()},
         "",
         "http.closed[the body ended after 3 of 5 announced bytes]"},
        {"length, long",
         {SendBytes(ok + "Content-Length: 5\r\n\r\nhello!!"), CloseOrderly()},
         "",
         "http.closed[more body bytes than the 5 announced]"},
        {"length, reset early",
         {SendBytes(ok + "Content-Length: 10\r\n\r\nhello"), PauseFor(50), ResetConnection()},
         "",
         reset},
        {"length of 4 GB",
         {SendBytes(ok + "Content-Length: 4294967296\r\n\r\nhello"), CloseOrderly()},
         "",
         "http.closed[the body ended after 5 of 2147483647 announced bytes]"},
        {"close-delimited",
         {SendBytes(ok + "\r\nhello "), PauseFor(50), SendBytes("world"), CloseOrderly()},
         "hello world",
         ""},
        {"close-delimited, reset", {SendBytes(ok + "\r\nhello"), PauseFor(50), ResetConnection()}, "", reset},
        {"slow",
         {SendBytes(ok + "Content-Le"), PauseFor(100), SendBytes("ngth: 11\r\n"), PauseFor(100),
          SendBytes("\r\nhello "), PauseFor(100), SendBytes("world"), CloseOrderly()},
         "hello world",
         ""},
        {"chunked",
         {SendBytes(ok + "Transfer-Encoding: ChUnKeD\r\n\r\n5\r\nhello\r\n6;name=x\r\n worl"), PauseFor(50),
          SendBytes("d\r\n0\r\n\r\n"), CloseOrderly()},
         "hello world",
         ""},
        {"chunk size 1A and 1a",
         {SendBytes(ok + "Transfer-Encoding: chunked\r\n\r\n1A\r\n" + std::string(26, 'x') + "\r\n1a\r\n" +
                    std::string(26, 'y') + "\r\n0\r\n\r\n")},
         std::string(26, 'x') + std::string(26, 'y'),
         ""},
        {"chunk cut off",
         {SendBytes(ok + "Transfer-Encoding: chunked\r\n\r\n10\r\nhello"), CloseOrderly()},
         "",
         peer_closed},
        {"absurd chunk size",
         {SendBytes(ok + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\nab"), CloseOrderly()},
         "",
         peer_closed},
        {"other coding",
         {SendBytes(ok + "Transfer-Encoding: gzip\r\n\r\nxx"), CloseOrderly()},
         "",
         "http.invalid_response[unsupported transfer-encoding]"},
        {"interim 100",
         {SendBytes("HTTP/1.1 100 Continue\r\nX-First: 1\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok"),
          CloseOrderly()},
         "ok",
         ""},
        {"empty header value",
         {SendBytes(ok + "X-Empty:\r\nX-Blank: \r\nContent-Length: 2\r\n\r\nok"), CloseOrderly()},
         "ok",
         ""},
        {"silent before the answer", {CloseOrderly()}, "", peer_closed},
        {"reset before the answer", {ResetConnection()}, "", reset},
    };
    for (const row &r : rows) {
        // Each row gets a fresh server and monitor, so a broken connection cannot affect the next
        // row.
        outcome result = exchange(r.steps);
        EXPECT_EQ(result.error, r.error) << r.name;
        // For an expected error the outcome holds defaults, so status and body are compared for
        // successful rows alone.
        if (r.error.empty()) {
            EXPECT_EQ(result.status, 200) << r.name;
            EXPECT_EQ(result.body, r.body) << r.name;
        }
    }
}

TEST(HttpExchange, HeadersOfTheFinalBlock) {
    environment env;
    LoopbackHttpServer server({SendBytes("HTTP/1.1 100 Continue\r\nX-First: 1\r\n\r\n"
                                         "HTTP/1.1 200 OK\r\nx-empty:\r\nContent-Length: 2\r\nX-Later: b\r\n"
                                         "x-later: c\r\n\r\nok"),
                               CloseOrderly()});
    http::request request(server.Url());
    http::response response = http::get(request);
    // The interim 100 block is read past, and its headers do not reach the response.
    EXPECT_EQ(response.headers.count("X-First"), 0u);
    // Fatal on purpose: at() below would throw if the header were missing. Count 1 with an empty
    // value shows that an empty header is stored, not dropped.
    ASSERT_EQ(response.headers.count("X-EMPTY"), 1u);
    EXPECT_EQ(response.headers.at("X-Empty"), "");
    // The name is sent twice, with "b" and then "c", and the later value replaces the earlier one.
    EXPECT_EQ(response.headers.at("X-LATER"), "c");
    // The headers are ordered by name without regard to case, so Content-Length comes before
    // x-empty although it was sent after it.
    EXPECT_EQ(response.headers.begin()->first, "Content-Length");
    EXPECT_EQ(response.headers.find("x-later")->first, "X-Later"); // the name as first stored
}

TEST(HttpExchange, RefusedConnectionIsClosed) {
    environment env;
    // Declared outside the inner scope because the URL is needed after its server has gone.
    std::string url;
    {
        LoopbackHttpServer gone({CloseOrderly()});
        url = gone.Url();
        // connect once so the server's thread ends; then the port is free
        http::request request(url);
        // This first server accepts and then closes without an answer, which is already
        // http::closed; the refusal proper is tested below.
        EXPECT_THROW(http::get(request), http::closed);
    }
    http::request request(url);
    try {
        http::get(request);
        FAIL() << "no exception";
    } catch (const http::closed &e) {
        // The same class covers a failed connect and a broken receive; the message names the call
        // that failed.
        EXPECT_STREQ(e.what(), "http.closed[connect() failed: connection refused]");
    }
}

TEST(HttpMonitor, WatchesAndStopsAnExchange) {
    environment env;
    // The final answer announces 4 bytes but carries 2 here. The servers below send "cd" after a
    // pause, so that the body arrives in two pieces.
    const std::string answer = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab";
    {
        LoopbackHttpServer server({SendBytes(answer), PauseFor(50), SendBytes("cd"), CloseOrderly()});
        recording_monitor monitor;
        outcome result = exchange(server, monitor, "/w");
        EXPECT_EQ(result.body, "abcd");
        // Interim statuses are reported too, before the final one.
        EXPECT_EQ(monitor.statuses, (std::vector<std::int32_t>{100, 200}));
        // The order is part of the check: the request line comes before its headers, and those
        // before anything from the answer. The interim answer has no headers here, so it adds no
        // entry.
        std::vector<std::string> expected = {"request GET /w",
                                             "header Connection: close",
                                             "header Host: 127.0.0.1",
                                             "response header Content-Length",
                                             "body 2/4",
                                             "body 4/4"};
        EXPECT_EQ(monitor.seen, expected);
    }
    // With "status" the exchange already stops at the interim 100, since on_status returns false
    // on its first call.
    for (const char *stop : {"request", "status", "body"}) {
        LoopbackHttpServer server({SendBytes(answer), PauseFor(50), SendBytes("cd"), CloseOrderly()});
        recording_monitor monitor;
        monitor.stop_at = stop;
        outcome result = exchange(server, monitor);
        EXPECT_EQ(result.error, "http.aborted[]") << stop;
        // Converted to a string because comparing two char pointers would compare addresses, not
        // text.
        if (std::string(stop) == "request") {
            EXPECT_EQ(server.Request(), "") << "nothing is sent once the monitor says no";
        }
    }
}

// Malformed answers, read straight from memory through the same reader the client uses.
TEST(HttpReader, MalformedAnswersGiveTypedErrors) {
    struct row {
        std::string answer;
        std::string error;
    };
    const std::string invalid = "http.invalid_response[";
    // The error quotes the offending line without its line end. A chunk size of 16 hex digits is
    // still read as a number in the exchange tests above, but the 17 digits here are refused as
    // invalid. The last row has no bytes at all and ends like an orderly close by the peer.
    const row rows[] = {
        {"HTTP/1.1\r\n\r\n", invalid + "HTTP/1.1]"},
        {"http/1.1 200 OK\r\n\r\n", invalid + "http/1.1 200 OK]"},
        {"HTTP/1.1 OK 200\r\n\r\n", invalid + "HTTP/1.1 OK 200]"},
        {"ICY 200 OK\r\n\r\n", invalid + "ICY 200 OK]"},
        {"HTTP/1.1 200 OK\r\nNo colon here\r\n\r\nbody", invalid + "No colon here]"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", invalid + "zz]"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n;5\r\nhello\r\n0\r\n\r\n", invalid + ";5]"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1FFFFFFFFFFFFFFFF\r\n", invalid + "1FFFFFFFFFFFFFFFF]"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", invalid + "unsupported transfer-encoding]"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", "http.closed[the body ended after 2 of 3 announced bytes]"},
        {"", peer_closed},
    };
    for (const row &r : rows) {
        memory_transport connection({r.answer});
        http::monitor_type monitor;
        http::response response;
        // Preset so that a row which does not throw fails with a readable text.
        std::string what = "no exception";
        try {
            // The last argument says whether a body is to be read; the HEAD test below passes
            // false.
            http::read_response(connection, monitor, response, true);
        } catch (const quarto::exception &e) {
            what = e.what();
        }
        EXPECT_EQ(what, r.error) << r.answer;
        // Holds even where the status line was good, as in the row with "No colon here": the 200
        // read before the failure does not show in the caller's response.
        EXPECT_EQ(response.status, 0) << "a failure leaves no partial response";
    }
}

TEST(HttpReader, AnswerToHeadHasNoBody) {
    // Announces 100 bytes and supplies none, so an attempt to read the body would end in
    // http::closed.
    memory_transport connection({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"});
    http::monitor_type monitor;
    http::response response;
    http::read_response(connection, monitor, response, false);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
}

TEST(HttpPath, DecodeLeavesWhatIsNoEscape) {
    // An escape needs two hex digits of either case; otherwise the percent sign stays, as in "%G1"
    // or "a%4". A doubled percent sign becomes one when something follows it, so "%%41" gives
    // "%41", but it stays doubled at the end of the path. Decoding is a single pass: "%2541" gives
    // "%41" and not "A".
    struct {
        const char *path;
        const char *decoded;
    } const rows[] = {
        {"%41%42", "AB"},   {"%4a%4A", "JJ"}, {"%%41", "%41"}, {"%2541", "%41"}, {"%G1", "%G1"},
        {"a%4", "a%4"},     {"a%%", "a%%"},   {"a%%b", "a%b"}, {"%", "%"},       {"/a%20b/%c3%a4", "/a b/\xC3\xA4"},
        {"%zz%41", "%zzA"}, {"", ""},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(http::decode_path(row.path), row.decoded) << row.path;
    }
}

TEST(HttpRequest, OtherConstructors) {
    environment env;
    http::request empty;
    EXPECT_EQ(empty.address.port(), 0);
    // A default request compares equal to a default address, with port 0 and no headers, so not
    // even Connection is preset.
    EXPECT_TRUE(empty.address == address::ip4());
    EXPECT_TRUE(empty.path.empty() && empty.headers.empty() && empty.body.empty());

    // The path is in the ANSI code page (1252 here): 0xE4 is a-umlaut, sent as UTF-8.
    http::request built(address::ip4(0x7F000001u, std::uint16_t{8080}), "/a b/\xE4");
    EXPECT_EQ(built.path, "/a%20b/%c3%a4");
    // Only Connection is set, because this constructor is given an address and no host name; the
    // URL constructor adds Host as well.
    EXPECT_EQ(built.headers.size(), 1u);
    EXPECT_EQ(built.headers["connection"], "close");
    EXPECT_EQ(built.address.name(win::NI_NUMERICHOST), "127.0.0.1");
    EXPECT_EQ(built.address.port(), 8080);

    built.body = "payload";
    // The copy is taken before the header is added, so its size of 1 below shows that the two
    // requests do not share their headers.
    http::request copy(built);
    built.headers["X-Later"] = "1";
    EXPECT_EQ(copy.path, built.path);
    EXPECT_EQ(copy.body, "payload");
    EXPECT_EQ(copy.headers.size(), 1u);
    EXPECT_TRUE(copy.address == built.address);
}

TEST(Ip4, FromHostAndService) {
    environment env;
    // Both host and service may be names: "http" resolves to port 80, while the line with "8025"
    // passes the port as digits.
    address::ip4 web("localhost", "http");
    EXPECT_EQ(web.port(), 80);
    EXPECT_EQ(web.name(win::NI_NUMERICHOST), "127.0.0.1");
    EXPECT_EQ(address::ip4("127.0.0.1", "8025").port(), 8025);
    // The category tells which of the two names failed. The last host is a valid address, so the
    // lookup itself succeeds and the error comes from walking its results, under the plain address
    // category.
    struct {
        const char *host;
        const char *service;
        const char *what;
    } const failures[] = {
        {"localhost", "no-such-service", "internet.address.service_not_found[GetAddrInfoA() failed]"},
        {"no-such-host.invalid", "80", "internet.address.host_not_found[GetAddrInfoA() failed]"},
        {"::1", "80", "internet.address[GetAddrInfoA() walk failed]"}, // IPv6 only
    };
    for (const auto &row : failures) {
        EXPECT_EQ(what_of([&] { address::ip4(row.host, row.service); }), row.what) << row.host;
    }
    // Has to come last, since the lookups above need a running environment.
    env.cleanup();
    EXPECT_EQ(what_of([] { address::ip4("localhost", "http"); }),
              "internet.environment.subsystem_not_ready[GetAddrInfoA() failed]");
}

TEST(HttpExchange, PostSendsItsBodyWithOneRecomputedLength) {
    environment env;
    const std::string answer = "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok";
    struct row {
        const char *name;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string sent_headers;
    };
    // Content-Length is computed from the body: "a=1&b=2" has 7 bytes, and an empty body still
    // sends 0. In the last row the caller's 999 is replaced by 3 for "xyz", under the caller's
    // spelling and without a second header. Ordering without regard to case puts content-length
    // before Content-Type.
    const row rows[] = {
        {"body", "a=1&b=2", {}, "Connection: close\r\nContent-Length: 7\r\nHost: 127.0.0.1\r\n"},
        {"empty body", "", {}, "Connection: close\r\nContent-Length: 0\r\nHost: 127.0.0.1\r\n"},
        {"own spelling kept",
         "xyz",
         {{"content-length", "999"}, {"Content-Type", "text/plain"}},
         "Connection: close\r\ncontent-length: 3\r\nContent-Type: text/plain\r\nHost: 127.0.0.1\r\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        LoopbackHttpServer server({SendBytes(answer), CloseOrderly()});
        http::request request(server.Url("/form"));
        request.body = r.body;
        // Assigned one by one on top of the headers the URL constructor has set, so Connection and
        // Host remain.
        for (const auto &[name, value] : r.headers) {
            request.headers[name] = value;
        }
        // A copy from before the call, to show that the computed length goes out on the wire but
        // is not written back into the request.
        const http::request before(request);
        http::response response = http::post(request);
        EXPECT_EQ(response.status, 201);
        EXPECT_EQ(response.body, "ok");
        // The empty line after the headers and the body follow directly, so the comparison also
        // shows that nothing is sent after the body.
        EXPECT_EQ(server.Request(), "POST /form HTTP/1.1\r\n" + r.sent_headers + "\r\n" + r.body);
        EXPECT_EQ(request.headers, before.headers); // the caller's request is not changed
    }
}

TEST(HttpExchange, HeadReadsNoBodyWhateverTheLength) {
    environment env;
    // The server announces 1000 bytes, sends none and keeps the connection open for a while: HEAD must not wait
    // for them, which would end in http.closed when the server finally closes.
    LoopbackHttpServer server(
        {SendBytes("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nX-Size: big\r\n\r\n"), PauseFor(1000), CloseOrderly()});
    http::request request(server.Url("/file"));
    recording_monitor monitor;
    // Had the body been waited for, the call would have thrown, and the checks below would not be
    // reached.
    http::response response = http::head(request, monitor);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(server.Request(), "HEAD /file HTTP/1.1\r\nConnection: close\r\nHost: 127.0.0.1\r\n\r\n");
    // The method reaches the monitor as the first event, before the request headers.
    EXPECT_EQ(monitor.seen.front(), "request HEAD /file");
}

// A peer that falls silent is given up after the receive time-out: before the announced end, or without an
// orderly close, that is an error. The time-out is the exchange's option (30 s unless set), here 1 s; the three
// cases run side by side.
TEST(HttpExchange, SilenceEndsInTimeOut) {
    environment env;
    http::exchange_options options;
    options.read_timeout = std::chrono::milliseconds(1000);
    // Guards the default that the other tests depend on when they leave read_timeout unset.
    EXPECT_EQ(http::exchange_options().read_timeout, std::chrono::milliseconds(30000));
    auto silent_after = [&options](std::string bytes) {
        // The thread gets its own copies: bytes is a parameter that is gone once silent_after
        // returns, long before the exchange ends. The async policy forces a thread; a deferred
        // call would run inside get() and put the cases one after another.
        return std::async(std::launch::async, [bytes, options] {
            // well past the time-out, also on a loaded machine
            return exchange({SendBytes(bytes), PauseFor(4000)}, options).error;
        });
    };
    const std::string timed_out = "http.closed[recv() failed: connection timed out]";
    auto before_status = silent_after("");
    auto without_length = silent_after("HTTP/1.1 200 OK\r\n\r\nsome");
    // With 4 of 9 bytes received the cause is still the time-out; the message about a body that
    // ended early belongs to an orderly close.
    auto short_of_length = silent_after("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nsome");
    EXPECT_EQ(before_status.get(), timed_out);
    EXPECT_EQ(without_length.get(), timed_out);
    EXPECT_EQ(short_of_length.get(), timed_out);
}

// A peer that sends a byte well within each read time-out but never finishes is given up at the exchange's
// deadline; with a deadline beyond the trickle's end the same answer arrives whole.
TEST(HttpExchange, DeadlineEndsATrickle) {
    environment env;
    auto trickle = [](std::chrono::milliseconds deadline) {
        return std::async(std::launch::async, [deadline] {
            std::vector<ScriptStep> steps = {SendBytes("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n")};
            // Thirty bytes at 100 ms each take about 3 seconds, so a deadline of 1000 ms cuts the
            // answer midway and one of 60000 ms does not. No single gap comes near the read
            // time-out, which stays at its default.
            for (int byte = 0; byte < 30; ++byte) {
                steps.push_back(PauseFor(100));
                steps.push_back(SendBytes("x"));
            }
            steps.push_back(CloseOrderly());
            http::exchange_options options;
            options.deadline = deadline;
            return exchange(std::move(steps), options);
        });
    };
    // Both exchanges are started before either result is fetched, so they run at the same time.
    auto cut = trickle(std::chrono::milliseconds(1000));
    auto whole = trickle(std::chrono::milliseconds(60000));
    // The message quotes the deadline in milliseconds, so changing the value above changes this
    // text too.
    EXPECT_EQ(cut.get().error, "http.closed[no complete answer within the deadline of 1000 ms]");
    outcome result = whole.get();
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.body, std::string(30, 'x'));
}

// A peer that brings fewer bytes in a window than the minimum rate asks is given up when that window ends, long
// before any deadline; one that keeps the rate is read whole however many windows it takes, and so is an answer that
// is whole before its first window ends, however small. Windows that keep the rate do not lengthen the read time-out:
// silence still ends in it.
TEST(HttpExchange, MinimumRateEndsASlowAnswer) {
    environment env;
    // The head, then pieces of the given size after each pause, then a close.
    auto paced = [](int pieces, std::size_t size, int pause) {
        std::vector<ScriptStep> steps = {
            SendBytes("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(pieces * size) + "\r\n\r\n")};
        for (int piece = 0; piece < pieces; ++piece) {
            steps.push_back(PauseFor(pause));
            steps.push_back(SendBytes(std::string(size, 'x')));
        }
        steps.push_back(CloseOrderly());
        return steps;
    };
    // The expected body is given as a size alone and is 0 for the rows that fail, matching the
    // empty body of a failed outcome.
    struct row {
        const char *name;
        std::vector<ScriptStep> steps;
        std::uint32_t min_rate; // bytes a second
        int window;             // milliseconds
        std::string error;
        std::size_t body;
    };
    // The bytes asked for in a window are the rate times its length: 1000 a second over 300 ms
    // asks for 300, and 100 a second asks for 30. The steady row sends 24 pieces of 20 bytes, 480
    // in all, over about 1.2 seconds. The quick row is asked for 2000000 bytes in its window, yet
    // passes because its 2 bytes complete the answer first. In the silent row 1 a second over 200
    // ms rounds down to 0.
    const std::vector<row> rows = {
        // About 50 bytes in the first window, where 300 are asked.
        {"trickle", paced(20, 1, 50), 1000, 300,
         "http.closed[answer slower than the minimum rate of 1000 bytes a second over 300 ms]", 0},
        // About 120 bytes in each window of four, where 30 are asked.
        {"steady", paced(24, 20, 50), 100, 300, "", 480},
        {"small and quick", paced(1, 2, 0), 1000000, 2000, "", 2},
        // Every window asks for no byte at all, so only the read time-out can end the silence before the close.
        {"silent",
         {SendBytes("HTTP/1.1 200 OK\r\n\r\nsome"), PauseFor(2000), CloseOrderly()},
         1,
         200,
         "http.closed[recv() failed: connection timed out]",
         0},
    };
    std::vector<std::future<outcome>> outcomes;
    for (const row &row : rows) {
        http::exchange_options options;
        // Longer than the 50 ms between pieces and shorter than the silence of 2000 ms, so in this
        // table it can end the silent row alone.
        options.read_timeout = std::chrono::milliseconds(600);
        options.min_rate = row.min_rate;
        options.rate_window = std::chrono::milliseconds(row.window);
        // The row is captured by reference and options by copy: the element of rows outlives the
        // thread, while options ends with this pass of the loop. Since outcomes is declared after
        // rows, it is destroyed first, and the destructors of its futures wait for threads still
        // running.
        outcomes.push_back(std::async(std::launch::async, [&row, options] { return exchange(row.steps, options); }));
    }
    // Results are collected in row order, so the loop lasts about as long as the slowest exchange,
    // not as long as their sum.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const outcome result = outcomes[i].get();
        EXPECT_EQ(result.error, rows[i].error);
        EXPECT_EQ(result.body.size(), rows[i].body);
    }
}

// A peer that never answers the connection is given up after the read time-out, not after the system's own
// retries (minutes).
TEST(HttpExchange, APeerThatNeverAnswersTheConnectionEndsInTimeOut) {
    environment env;
    UnansweringListener peer;
    http::exchange_options options;
    // Here the read time-out limits the connection attempt as well, before there is anything to
    // read.
    options.read_timeout = std::chrono::milliseconds(300);
    http::request request(peer.Url());
    http::monitor_type monitor;
    // A steady clock, so that a change of the system time during the test cannot distort the
    // measured span.
    const auto started = std::chrono::steady_clock::now();
    try {
        http::get(request, monitor, options);
        FAIL() << "no exception";
    } catch (const http::closed &e) {
        // Giving up on the connection is reported as an unreachable host, unlike silence after
        // connecting, which reads "recv() failed: connection timed out".
        EXPECT_STREQ(e.what(), "http.closed[connect() failed: host unreachable]");
    }
    // Well short of the system's retries, also on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// The body handed to a sink as it arrives: nothing of it stays in the response, and the monitor sees each piece
// with the running size.
TEST(HttpExchange, ABodySinkTakesTheBody) {
    environment env;
    class collecting_sink : public http::body_sink {
    public:
        // Called once for each piece, so it has to append. The count is passed along because the
        // bytes need not end in a zero byte.
        void write(const char *bytes, std::size_t count) override { taken.append(bytes, count); }
        std::string taken;
    };
    class piece_monitor : public http::monitor_type {
    public:
        // With a sink in use the first argument holds the current piece and not the body so far:
        // the second call gets "def" with a running size of 6 and a piece size of 3.
        bool on_response_body(const std::string &body, std::uint32_t size, std::uint32_t piece,
                              std::uint32_t) override {
            seen.push_back(body + "/" + std::to_string(size) + "/" + std::to_string(piece));
            return true;
        }
        std::vector<std::string> seen;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // The three ways to mark the end of a body, each with "abc" and "def" on either side of a
    // pause. All must give the same two pieces, so chunk sizes and line ends may not show up in
    // the sink or in the counts.
    const struct {
        const char *name;
        std::vector<ScriptStep> steps;
    } rows[] = {
        {"length", {SendBytes(ok + "Content-Length: 6\r\n\r\nabc"), PauseFor(50), SendBytes("def")}},
        {"chunks",
         {SendBytes(ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"), PauseFor(50),
          SendBytes("3\r\ndef\r\n0\r\n\r\n"), CloseOrderly()}},
        {"until close", {SendBytes(ok + "\r\nabc"), PauseFor(50), SendBytes("def"), CloseOrderly()}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackHttpServer server(row.steps);
        collecting_sink sink;
        piece_monitor monitor;
        http::exchange_options options;
        // The options hold a plain pointer to the local sink, which therefore has to live until
        // http::get() returns.
        options.sink = &sink;
        http::response response = http::get(http::request(server.Url("/")), monitor, options);
        EXPECT_EQ(response.status, 200);
        // The status still arrives in the response; just the body is diverted.
        EXPECT_EQ(response.body, "");
        EXPECT_EQ(sink.taken, "abcdef");
        EXPECT_EQ(monitor.seen, (std::vector<std::string>{"abc/3/3", "def/6/3"}));
    }
}

// The head of an answer is bounded line by line and as a whole, whatever the peer sends; the reader stops taking
// bytes soon after a bound is passed. Pieces of 1000 bytes come from memory, up to 2 MB.
TEST(HttpReader, AnswerHeadsAreBounded) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // Repeats one line count times to build header blocks of a chosen length.
    auto lines = [](std::size_t count, const std::string &line) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text += line;
        }
        return text;
    };
    const std::string invalid = "http.invalid_response[";
    // Far beyond the bounds and without a line end, so a reader that looked for the end before
    // checking the length would take in all of it.
    const std::string endless_a(2 * 1024 * 1024, 'A');
    // The bound counts a line without its line end: "HTTP/1.1 200 " has 13 characters and "X: "
    // has 3, so the padded lines are exactly max_line_bytes long and still accepted. In the padded
    // block each line takes 4009 bytes with its end, so the 17th brings it to 68153 and past
    // 65536, well before 100 lines are reached. Empty lines ahead of the status line count towards
    // the block as well.
    const struct {
        const char *name;
        std::string answer;
        std::string error; // empty: read whole
    } rows[] = {
        {"status line at the bound",
         "HTTP/1.1 200 " + std::string(http::max_line_bytes - 13, 'A') + "\r\nContent-Length: 2\r\n\r\nok", ""},
        {"status line past the bound", "HTTP/1.1 200 " + endless_a, invalid + "status line longer than 8192 bytes]"},
        {"header line at the bound",
         ok + "X: " + std::string(http::max_line_bytes - 3, 'h') + "\r\nContent-Length: 2\r\n\r\nok", ""},
        {"header line past the bound", ok + "X: " + endless_a, invalid + "header line longer than 8192 bytes]"},
        {"100 header lines", ok + lines(99, "X-Line: 1\r\n") + "Content-Length: 2\r\n\r\nok", ""},
        {"101 header lines", ok + lines(101, "X-Line: 1\r\n") + "\r\nok", invalid + "more than 100 header lines]"},
        {"header block past its size", ok + lines(500, "X-Pad: " + std::string(4000, 'p') + "\r\n"),
         invalid + "header block larger than 65536 bytes]"},
        {"line ends before the status line", lines(1024 * 1024, "\r\n") + ok + "\r\n",
         invalid + "header block larger than 65536 bytes]"},
        {"chunk size line past the bound", ok + "Transfer-Encoding: chunked\r\n\r\n" + endless_a,
         invalid + "chunk size line longer than 8192 bytes]"},
    };
    constexpr std::size_t piece_bytes = 1000;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> pieces;
        // The last piece may be shorter, as substr() stops at the end of the text.
        for (std::size_t at = 0; at < row.answer.size(); at += piece_bytes) {
            pieces.push_back(row.answer.substr(at, piece_bytes));
        }
        memory_transport connection(pieces);
        http::monitor_type monitor;
        http::response response;
        // Stays empty when nothing is thrown, which is what the rows that are read whole expect.
        std::string what;
        try {
            http::read_response(connection, monitor, response, true);
        } catch (const quarto::exception &e) {
            what = e.what();
        }
        EXPECT_EQ(what, row.error);
        if (row.error.empty()) {
            EXPECT_EQ(response.body, "ok");
        } else {
            // At most the head's bound, the line that passed it and the pieces around them were taken.
            EXPECT_LE(static_cast<std::size_t>(connection.receives) * piece_bytes,
                      http::max_header_block_bytes + http::max_line_bytes + 2 * piece_bytes);
        }
    }
}

} // namespace
