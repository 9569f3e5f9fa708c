// The gateway's HTTP/1.1 reader and writer on real loopback sockets: byte-exact requests in, the
// request or the refusal out.

#include "plugins/sign_in/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "raw_socket.hpp"

namespace plugins_http_test {

namespace {

using plugins::http::Request;

// Feeds exact bytes to the gateway's request reader and compares what its response writer puts on
// the wire. Each case gets a connected loopback pair: the code under test works on the server end,
// the test on the client end. Small requests are sent whole before reading starts, while large or
// slow transfers need a second thread, because one side would otherwise block on the other.
// Closing or half-closing an end is what marks the end of the data, so the order of those calls
// matters.
struct Pair {
    files::Fd server, client;
};

Pair connected() {
    std::uint16_t port = 0;
    auto listener = raw_socket::listen_loopback(port);
    Pair p;
    // Connecting before accepting works on one thread because the kernel completes the handshake
    // for a listening socket. The listener closes on return; the accepted connection doesn't
    // depend on it.
    p.client = raw_socket::connect_loopback(port);
    p.server = files::Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return p;
}

// Sends `bytes`, closes the writing side, and reads one request.
Result<Request> read_sent(const std::string& bytes) {
    // The half-close lets the reader see an end of stream, so a request that is cut short fails at
    // once instead of waiting for the deadline. The client can still receive.
    auto p = connected();
    EXPECT_TRUE(raw_socket::send_all(p.client.get(), bytes));
    ::shutdown(p.client.get(), SHUT_WR);
    return plugins::http::read_request(p.server.get());
}

std::string head_of(std::size_t total) {
    // A request line, one padded header and the blank line, `total` bytes in all.
    std::string start = "GET /catalog HTTP/1.1\r\nX-Pad: ";
    std::string end = "\r\n\r\n";
    // The fixed parts take 30 and 4 bytes, so a total of 16,384 leaves 16,350 bytes of padding. A
    // total below 34 would wrap around, as the sizes are unsigned.
    return start + std::string(total - start.size() - end.size(), 'a') + end;
}

TEST(GatewayHttp, ReadsAndRefusesRequestsAsWritten) {
    // Several rows sit on either side of a limit: a head of 16,384 bytes passes and one more byte
    // fails, and the length 4194305 is one above the largest body. That row sends no body, so the
    // refusal rests on the announced length alone. Any transfer coding is refused, even identity.
    struct Row {
        const char* name;
        std::string bytes;
        const char* error;  // nullptr: read
    } rows[] = {
        {"plain GET", "GET /catalog HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", nullptr},
        {"fourth piece ignored", "GET /catalog HTTP/1.1 extra\r\n\r\n", nullptr},
        {"HTTP/1.0", "GET /catalog HTTP/1.0\r\n\r\n", "invalid request line"},
        {"lower-case method", "get /catalog HTTP/1.1\r\n\r\n", "invalid request line"},
        {"PUT", "PUT /catalog HTTP/1.1\r\n\r\n", "invalid request line"},
        {"method alone", "GET\r\n\r\n", "invalid request line"},
        {"no version", "GET /catalog\r\n\r\n", "invalid request line"},
        {"two spaces", "GET  /catalog HTTP/1.1\r\n\r\n", "invalid request line"},
        {"leading space", " GET /catalog HTTP/1.1\r\n\r\n", "invalid request line"},
        {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", "invalid header"},
        {"bare LF blank line", "GET / HTTP/1.1\r\nHost: x\r\n\n", "invalid header"},
        {"head cut short", "GET / HTTP/1.1\r\nHost: x\r\n", "invalid headers"},
        {"empty stream", "", "invalid headers"},
        {"not UTF-8", "GET / HTTP/1.1\r\nX: \xff\r\n\r\n", "stream did not contain valid UTF-8"},
        {"length -1", "POST /mcp HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "invalid length"},
        {"length empty", "POST /mcp HTTP/1.1\r\nContent-Length:\r\n\r\n", "invalid length"},
        {"length overflow", "POST /mcp HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", "invalid length"},
        {"length too large", "POST /mcp HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n", "body too large"},
        {"identity coding", "POST /mcp HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n",
         "chunked bodies are not supported"},
        {"chunked coding", "POST /mcp HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n",
         "chunked bodies are not supported"},
        {"head of 16,384 bytes", head_of(16'384), nullptr},
        {"head of 16,385 bytes", head_of(16'385), "invalid headers"},
        {"body shorter than its length", "POST /mcp HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc",
         "unexpected end of file"},
    };
    for (const auto& row : rows) {
        auto read = read_sent(row.bytes);
        if (!row.error) {
            // The error may be asked for only when the read failed, hence the conditional in the
            // message.
            EXPECT_TRUE(read) << row.name << ": " << (read ? "" : read.error());
        } else {
            ASSERT_FALSE(read) << row.name;
            EXPECT_EQ(read.error(), row.error) << row.name;
        }
    }
}

TEST(GatewayHttp, KeepsHeadersInOrderAndTheLastLength) {
    // Of the two lengths the last one counts, and a leading plus is accepted: "+4" reads "body"
    // and leaves "EXTRA" out. Both are still kept as headers in the order sent.
    auto read = read_sent(
        "POST /mcp?x HTTP/1.1\r\nHost:  127.0.0.1:9 \r\nHOST: second\r\nContent-Length: 2\r\n"
        "content-length: +4\r\n\r\nbodyEXTRA");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->method, "POST");
    EXPECT_EQ(read->path, "/mcp?x");
    EXPECT_EQ(read->body, "body");
    ASSERT_EQ(read->headers.size(), 4u);
    EXPECT_EQ(read->headers[0], (std::pair<std::string, std::string>{"Host", "127.0.0.1:9"}));
    EXPECT_EQ(read->headers[3], (std::pair<std::string, std::string>{"content-length", "+4"}));
    // Lookup ignores letter case and gives the first match, so "HOST: second" doesn't replace it.
    // The spaces around the value are gone.
    EXPECT_EQ(read->header("host"), "127.0.0.1:9");
    EXPECT_EQ(read->header("x-missing"), std::nullopt);
}

TEST(GatewayHttp, TheLargestBodyIsRead) {
    std::string body(plugins::http::BODY_LIMIT, '[');
    auto p = connected();
    // Four mebibytes are more than the socket buffers can be relied on to hold, so sending on the
    // reading thread could block for good. The client end stays open, so the reader has to stop by
    // the length.
    std::thread writer(
        [&] { raw_socket::send_all(p.client.get(), "POST /mcp HTTP/1.1\r\nContent-Length: 4194304\r\n\r\n" + body); });
    auto read = plugins::http::read_request(p.server.get());
    // Joined before the first ASSERT: that macro returns on failure, and destroying a thread that
    // is still joinable ends the program.
    writer.join();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->body.size(), body.size());
}

// The deadline holds across reads: a client that sends one byte every half second never gets a
// full request in, and is cut off at ten seconds however often it sends.
TEST(GatewayHttp, ATricklingClientIsCutAtTheDeadline) {
    auto p = connected();
    std::atomic<bool> stop = false;
    std::thread trickle([&] {
        // At two bytes a second these 1031 bytes would take over eight minutes, so the request
        // can't complete before the cut.
        const std::string head = "GET /catalog HTTP/1.1\r\nX-Long: " + std::string(1000, 'a');
        for (char c : head) {
            if (stop || !raw_socket::send_all(p.client.get(), std::string_view(&c, 1))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    auto start = std::chrono::steady_clock::now();
    auto read = plugins::http::read_request(p.server.get());
    auto took = std::chrono::steady_clock::now() - start;
    // Lets the sender leave at its next byte, so the join takes about half a second at most.
    stop = true;
    trickle.join();
    ASSERT_FALSE(read);
    // The time can run out between two reads or inside a blocked one. The second case surfaces as
    // the system's own error for a receive that timed out.
    EXPECT_TRUE(read.error() == "request took too long" ||
                read.error() == "Resource temporarily unavailable (os error 11)")
        << read.error();
    // No single pause is longer than half a second, so a limit on each read would never trigger;
    // only one over the whole request ends near ten seconds.
    EXPECT_GE(took, std::chrono::milliseconds(9'500));
    EXPECT_LT(took, std::chrono::milliseconds(11'500));
}

TEST(GatewayHttp, RespondWritesTheFixedHeadersFirstAndDropsBrokenValues) {
    auto p = connected();
    // The value with a line break would begin a header line of its own, so that header is left out
    // whole and the ones around it are still written.
    plugins::http::respond(p.server.get(), "200 OK",
                           {{"Content-Type", "application/json"}, {"X-Bad", "a\r\nSet-Cookie: x"}, {"X-Ok", "1"}},
                           "{}");
    // Closes the server end so that the client's read finds the end of the stream.
    p.server.reset();
    EXPECT_EQ(raw_socket::read_all(p.client.get()),
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n"
              "Content-Type: application/json\r\nX-Ok: 1\r\n\r\n{}");

    auto q = connected();
    plugins::http::respond(q.server.get(), "503 Service Unavailable");
    q.server.reset();
    EXPECT_EQ(raw_socket::read_all(q.client.get()),
              "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n"
              "X-Content-Type-Options: nosniff\r\n\r\n");
}

// A body far beyond the socket's buffers, to a peer that starts reading late, arrives whole and in
// order behind the head.
TEST(GatewayHttp, RespondWritesALargeBodyWhole) {
    auto p = connected();
    std::string body(3'000'000, '\0');
    // The pattern repeats every 23 bytes, which doesn't divide any power of two, so a block of
    // such a size that is lost, doubled or swapped shifts the letters and shows up in the
    // comparison.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
    std::string got;
    std::thread reader([&] { got = raw_socket::read_all(p.client.get()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the reader starts late: writes fill up
    plugins::http::respond(p.server.get(), "200 OK", {{"Content-Type", "text/plain"}}, body);
    // The reader gets its end of stream from this close, so it has to come before the join. Only
    // after the join may the test look at what was read.
    p.server.reset();
    reader.join();
    EXPECT_EQ(got,
              "HTTP/1.1 200 OK\r\nContent-Length: 3000000\r\nConnection: close\r\n"
              "X-Content-Type-Options: nosniff\r\nContent-Type: text/plain\r\n\r\n" +
                  body);
}

// Writing to a client that has gone raises no SIGPIPE: the program would end otherwise.
TEST(GatewayHttp, RespondToAClosedPeerIsHarmless) {
    auto p = connected();
    p.client.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The first write to a closed peer can still succeed and merely provoke a reset; it is the
    // later ones that meet the broken connection, hence three rounds.
    for (int i = 0; i < 3; ++i) plugins::http::respond(p.server.get(), "200 OK", {}, std::string(100'000, 'x'));
    // Getting here is the result: an unhandled SIGPIPE would have ended the process before this
    // line.
    SUCCEED();
}

}  // namespace

}  // namespace plugins_http_test
