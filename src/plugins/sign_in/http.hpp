#pragma once
// The system's own minimal HTTP/1.1 server side, shared by the plugin gateway and the sign-in
// redirect listener: one request read from a connected loopback socket, one response written to
// it. No keep-alive, no pipelining, no chunked bodies, no URL decoding; the owner closes the
// socket after the response. No state; every limit is a constant below.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace plugins::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The whole request, head and body, must arrive within this time of the start of the read: the
// deadline holds across every read, so a client trickling one byte at a time cannot hold a
// connection thread longer than a silent one.
inline constexpr int READ_DEADLINE_MS = 10'000;
inline constexpr std::size_t READ_BUFFER = 8'192;
// The head (request line, header lines and the blank line, line ends included) stays below
// HEAD_LIMIT bytes; one line read takes at most HEAD_LIMIT bytes from the socket.
inline constexpr std::size_t HEAD_LIMIT = 16'385;
inline constexpr std::size_t BODY_LIMIT = 4'194'304;
inline constexpr int WRITE_TIMEOUT_S = 30;

struct Request {
    std::string method;  // "GET" or "POST"
    std::string path;    // the target exactly as sent
    Headers headers;     // every header in arrival order, names in the case sent, trimmed
    std::string body;    // exactly Content-Length bytes

    // The first header whose name equals `name` with ASCII case ignored.
    std::optional<std::string_view> header(std::string_view name) const;
};

// Reads one request from `fd`; the error is a short reason the caller does not send on.
Result<Request> read_request(int fd, int deadline_ms = READ_DEADLINE_MS);

// Writes one complete response: "HTTP/1.1 {status}", Content-Length, "Connection: close" and
// "X-Content-Type-Options: nosniff" first, then `headers` (any whose value holds CR or LF is left
// out), a blank line and the body. Write failures are ignored: the caller closes the socket next.
void respond(int fd, std::string_view status, const Headers& headers = {}, std::string_view body = {});
// The same with the body given as pieces sent in order in the same write as the head, so a large
// body made of shared parts is never joined into one buffer first.
void respond(int fd, std::string_view status, const Headers& headers, std::span<const std::string_view> body);

}  // namespace plugins::http
