#pragma once

#include <atomic>
#include <cstdint>

namespace watchdog {
// Seconds since 1970 of the page's last `pong`.
inline std::atomic<std::uint64_t> LAST_PONG{0};
}  // namespace watchdog
