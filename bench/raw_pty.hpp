#pragma once
// The reference of the terminal benchmarks: a shell command's output in a pseudo-terminal, read by
// a bare blocking loop. Answers the bytes read and the time from start to the child's end.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/pty.hpp"

namespace bench {

inline std::pair<std::size_t, std::chrono::steady_clock::duration> raw_pty_reference(const std::string& command) {
    std::vector<char> buffer(65536);
    auto start = std::chrono::steady_clock::now();
    auto pair = pseudo_terminal::open({24, 2000, 0, 0}).value();
    auto child = pseudo_terminal::spawn(
                     pair, {"/bin/sh", {"-c", command}, std::nullopt, pseudo_terminal::Environment::of_process()})
                     .value();
    pair.slave.reset();
    std::size_t total = 0;
    for (;;) {
        ssize_t n = ::read(pair.master.get(), buffer.data(), buffer.size());
        if (n > 0)
            total += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    while (child.running().value_or(false)) ::usleep(100);
    return {total, std::chrono::steady_clock::now() - start};
}

}  // namespace bench
