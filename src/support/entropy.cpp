/*
 * Calls a replaceable system call until the caller's span is full; bytes() fills its string
 * through the same loop, so set_source affects both.
 */
#include "support/entropy.hpp"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "support/panic.hpp"

namespace entropy {
namespace {

std::atomic<Source> s_source{&::getrandom};

}  // namespace

void fill(std::span<std::byte> out) {
    while (!out.empty()) {
        ssize_t n = s_source.load(std::memory_order_relaxed)(out.data(), out.size(), 0);
        if (n < 0) [[unlikely]] {
            if (errno == EINTR) continue;
            // Copied before the message is built, because allocating the string may change errno.
            int err = errno;
            panic(std::string("Cannot read random bytes from the kernel: ") + std::strerror(err));
        }
        // If 10 of 32 bytes arrive, the next round asks for the remaining 22.
        out = out.subspan(static_cast<std::size_t>(n));
    }
}

std::string bytes(std::size_t count) {
    std::string out(count, '\0');
    fill(std::as_writable_bytes(std::span(out)));
    return out;
}

Source set_source(Source source) { return s_source.exchange(source); }

}  // namespace entropy
