#pragma once
// The frame endpoint's wire: one "POST /frame HTTP/1.1" per connection with a bearer token and a
// body of 1 to 2,000,000 bytes; the answer is 204 or 400 without a body.
//
// Time is bounded by deadlines, not per-read time-outs: the head must arrive within 2 s of the
// accept and the body within 2 s after the head, so a client trickling a byte a second holds a
// worker for 4 s at most.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace test_browser::http {

inline constexpr std::size_t MAX_HEAD = 8192;
inline constexpr std::size_t MAX_BODY = 2'000'000;
inline constexpr std::chrono::milliseconds HEAD_DEADLINE{2000};
inline constexpr std::chrono::milliseconds BODY_DEADLINE{2000};

// A body read into one buffer of exactly its length, left uninitialised until the bytes arrive (a
// screenshot is read once, then kept by the frame cache as it is).
struct Body {
    std::shared_ptr<char[]> bytes;
    std::size_t size = 0;
    std::string_view view() const { return {bytes.get(), size}; }
};

struct Request {
    std::string token;
    Body body;
};

// Reads one request from the connected socket `fd`; the error is a short reason that is never sent.
Result<Request> read_request(int fd);

// "HTTP/1.1 204 No Content" or "HTTP/1.1 400 Bad Request" with Content-Length 0 and Connection: close.
std::string answer(bool taken);

}  // namespace test_browser::http
