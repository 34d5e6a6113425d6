// The HTTP client: requests from URLs, whole exchanges with a scripted server on loopback, malformed answers, and
// the monitor that watches and stops an exchange.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarto/environment.h"
#include "quarto/exception.h"
#include "quarto/http_client.h"
#include "quarto/http_response_reader.h"
#include "quarto/tests/loopback_server.h"
#include "quarto/tests/memory_transport.h"

namespace {

using namespace quarto::internet;
using namespace quarto_test;

struct outcome {
    std::int32_t status = 0;
    std::string body;
    std::string error; // what() of the exception, empty on success
};

outcome exchange(loopback_server &server, http::monitor_type &monitor, const std::string &path = "/") {
    outcome result;
    try {
        http::request request(server.url(path));
        http::response response = http::get(request, monitor);
        result.status = response.status;
        result.body = response.body;
    } catch (const quarto::exception &e) {
        result.error = e.what();
    }
    return result;
}

outcome exchange(std::vector<step> steps) {
    loopback_server server(std::move(steps));
    http::monitor_type monitor;
    return exchange(server, monitor);
}

// Records what it sees; says no at the step it is told to.
class recording_monitor : public http::monitor_type {
public:
    std::string stop_at;
    std::vector<std::int32_t> statuses;
    std::vector<std::string> seen;

    bool on_request(const std::string &method, const std::string &path) override {
        seen.push_back("request " + method + " " + path);
        return stop_at != "request";
    }
    bool on_status(std::int32_t status) override {
        statuses.push_back(status);
        return stop_at != "status";
    }
    bool on_request_header(const std::string &name, const std::string &value) override {
        seen.push_back("header " + name + ": " + value);
        return true;
    }
    bool on_response_header(const std::string &name, const std::string &) override {
        seen.push_back("response header " + name);
        return true;
    }
    bool on_response_body(const std::string &, std::uint32_t size, std::uint32_t, std::uint32_t announced) override {
        seen.push_back("body " + std::to_string(size) + "/" + std::to_string(announced));
        return stop_at != "body";
    }
};

const std::string closed = "http.closed[]";

TEST(HttpRequest, BuiltFromUrl) {
    environment env;
    struct row {
        const char *url;
        std::uint16_t port;
        const char *path;
    };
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
        EXPECT_EQ(request.headers.size(), 2u);
        EXPECT_TRUE(request.body.empty());
    }
    // Another scheme is not recognised: its name becomes the host, which does not resolve.
    EXPECT_THROW(http::request("https://no-such-host.invalid/"), quarto::internet::address::generic);
}

TEST(HttpRequest, EncodePath) {
    EXPECT_EQ(http::encode_path(std::string("a\x00 \x7f\x80\xff%?#~", 10)), "a%00%20\x7f%80%ff%?#~");
    EXPECT_EQ(http::encode_path("/\xc3\xa9"), "/%c3%a9");
}

TEST(HttpExchange, SendsTheHeadByteForByte) {
    environment env;
    loopback_server server({send_bytes("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"), close_orderly()});
    http::monitor_type monitor;
    outcome result = exchange(server, monitor, "/x");
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.status, 204);
    EXPECT_EQ(server.request(), "GET /x HTTP/1.1\r\nConnection: close\r\nHost: 127.0.0.1\r\n\r\n");
}

// Each answer is read whole; a body that ends early, or by anything but an orderly close, is an error.
TEST(HttpExchange, BodiesAndBrokenAnswers) {
    environment env;
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    struct row {
        const char *name;
        std::vector<step> steps;
        std::string body;
        std::string error;
    };
    const std::vector<row> rows = {
        {"length", {send_bytes(ok + "Content-Length: 5\r\n\r\nhello"), close_orderly()}, "hello", ""},
        {"length in lower case", {send_bytes(ok + "content-length: 5\r\n\r\nhello"), close_orderly()}, "hello", ""},
        {"length, kept open", {send_bytes(ok + "Content-Length: 5\r\n\r\nhello"), pause_for(3000)}, "hello", ""},
        {"length, short", {send_bytes(ok + "Content-Length: 5\r\n\r\nhel"), close_orderly()}, "", closed},
        {"length, long", {send_bytes(ok + "Content-Length: 5\r\n\r\nhello!!"), close_orderly()}, "", closed},
        {"length, reset early",
         {send_bytes(ok + "Content-Length: 10\r\n\r\nhello"), pause_for(50), reset_connection()},
         "",
         closed},
        {"length of 4 GB", {send_bytes(ok + "Content-Length: 4294967296\r\n\r\nhello"), close_orderly()}, "", closed},
        {"close-delimited",
         {send_bytes(ok + "\r\nhello "), pause_for(50), send_bytes("world"), close_orderly()},
         "hello world",
         ""},
        {"close-delimited, reset", {send_bytes(ok + "\r\nhello"), pause_for(50), reset_connection()}, "", closed},
        {"slow",
         {send_bytes(ok + "Content-Le"), pause_for(100), send_bytes("ngth: 11\r\n"), pause_for(100),
          send_bytes("\r\nhello "), pause_for(100), send_bytes("world"), close_orderly()},
         "hello world",
         ""},
        {"chunked",
         {send_bytes(ok + "Transfer-Encoding: ChUnKeD\r\n\r\n5\r\nhello\r\n6;name=x\r\n worl"), pause_for(50),
          send_bytes("d\r\n0\r\n\r\n"), close_orderly()},
         "hello world",
         ""},
        {"chunk size 1A and 1a",
         {send_bytes(ok + "Transfer-Encoding: chunked\r\n\r\n1A\r\n" + std::string(26, 'x') + "\r\n1a\r\n" +
                     std::string(26, 'y') + "\r\n0\r\n\r\n")},
         std::string(26, 'x') + std::string(26, 'y'),
         ""},
        {"chunk cut off",
         {send_bytes(ok + "Transfer-Encoding: chunked\r\n\r\n10\r\nhello"), close_orderly()},
         "",
         closed},
        {"absurd chunk size",
         {send_bytes(ok + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\nab"), close_orderly()},
         "",
         closed},
        {"other coding",
         {send_bytes(ok + "Transfer-Encoding: gzip\r\n\r\nxx"), close_orderly()},
         "",
         "http.invalid_response[unsupported transfer-encoding]"},
        {"interim 100",
         {send_bytes("HTTP/1.1 100 Continue\r\nX-First: 1\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok"),
          close_orderly()},
         "ok",
         ""},
        {"empty header value",
         {send_bytes(ok + "X-Empty:\r\nX-Blank: \r\nContent-Length: 2\r\n\r\nok"), close_orderly()},
         "ok",
         ""},
        {"silent before the answer", {close_orderly()}, "", closed},
        {"reset before the answer", {reset_connection()}, "", closed},
    };
    for (const row &r : rows) {
        outcome result = exchange(r.steps);
        EXPECT_EQ(result.error, r.error) << r.name;
        if (r.error.empty()) {
            EXPECT_EQ(result.status, 200) << r.name;
            EXPECT_EQ(result.body, r.body) << r.name;
        }
    }
}

TEST(HttpExchange, HeadersOfTheFinalBlock) {
    environment env;
    loopback_server server({send_bytes("HTTP/1.1 100 Continue\r\nX-First: 1\r\n\r\n"
                                       "HTTP/1.1 200 OK\r\nx-empty:\r\nContent-Length: 2\r\nX-Later: b\r\n"
                                       "x-later: c\r\n\r\nok"),
                            close_orderly()});
    http::request request(server.url());
    http::response response = http::get(request);
    EXPECT_EQ(response.headers.count("X-First"), 0u);
    ASSERT_EQ(response.headers.count("X-EMPTY"), 1u);
    EXPECT_EQ(response.headers.at("X-Empty"), "");
    EXPECT_EQ(response.headers.at("X-LATER"), "c");
    EXPECT_EQ(response.headers.begin()->first, "Content-Length");
    EXPECT_EQ(response.headers.find("x-later")->first, "X-Later"); // the name as first stored
}

TEST(HttpExchange, RefusedConnectionIsClosed) {
    environment env;
    std::string url;
    {
        loopback_server gone({});
        url = gone.url();
        // connect once so the server's thread ends; then the port is free
        http::request request(url);
        EXPECT_THROW(http::get(request), http::closed);
    }
    http::request request(url);
    try {
        http::get(request);
        FAIL() << "no exception";
    } catch (const http::closed &e) {
        EXPECT_STREQ(e.what(), "http.closed[]");
    }
}

TEST(HttpMonitor, WatchesAndStopsAnExchange) {
    environment env;
    const std::string answer = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab";
    {
        loopback_server server({send_bytes(answer), pause_for(50), send_bytes("cd"), close_orderly()});
        recording_monitor monitor;
        outcome result = exchange(server, monitor, "/w");
        EXPECT_EQ(result.body, "abcd");
        EXPECT_EQ(monitor.statuses, (std::vector<std::int32_t>{100, 200}));
        std::vector<std::string> expected = {"request GET /w",
                                             "header Connection: close",
                                             "header Host: 127.0.0.1",
                                             "response header Content-Length",
                                             "body 2/4",
                                             "body 4/4"};
        EXPECT_EQ(monitor.seen, expected);
    }
    for (const char *stop : {"request", "status", "body"}) {
        loopback_server server({send_bytes(answer), pause_for(50), send_bytes("cd"), close_orderly()});
        recording_monitor monitor;
        monitor.stop_at = stop;
        outcome result = exchange(server, monitor);
        EXPECT_EQ(result.error, "http.aborted[]") << stop;
        if (std::string(stop) == "request") {
            EXPECT_EQ(server.request(), "") << "nothing is sent once the monitor says no";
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
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", "http.closed[]"},
        {"", "http.closed[]"},
    };
    for (const row &r : rows) {
        memory_transport connection({r.answer});
        http::monitor_type monitor;
        http::response response;
        std::string what = "no exception";
        try {
            http::read_response(connection, monitor, response, true);
        } catch (const quarto::exception &e) {
            what = e.what();
        }
        EXPECT_EQ(what, r.error) << r.answer;
        EXPECT_EQ(response.status, 0) << "a failure leaves no partial response";
    }
}

TEST(HttpReader, AnswerToHeadHasNoBody) {
    memory_transport connection({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"});
    http::monitor_type monitor;
    http::response response;
    http::read_response(connection, monitor, response, false);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
}

// A peer that falls silent is given up after the receive time-out: before the announced end, or without an
// orderly close, that is an error. Both cases wait the full 30 seconds, so they run side by side.
TEST(HttpExchange, SilenceEndsInTimeOut) {
    environment env;
    auto
        silent_after =
            [](std::string bytes) {
                return std::async(std::launch::async,
                                  [bytes] {
                                      return exchange({send_bytes(bytes), pause_for(45000)  /* well past the 30 s time-out, also on a loaded machine */}).error;
                                  });
            };
    auto before_status = silent_after("");
    auto without_length = silent_after("HTTP/1.1 200 OK\r\n\r\nsome");
    auto short_of_length = silent_after("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nsome");
    EXPECT_EQ(before_status.get(), closed);
    EXPECT_EQ(without_length.get(), closed);
    EXPECT_EQ(short_of_length.get(), closed);
}

} // namespace
