#pragma once
// UTC calendar times for report names and payloads, computed without the C library's time zone
// machinery (the panic report may run inside a fatal-signal handler).

#include <cstdint>
#include <string>

namespace utc_time {

struct Civil {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};

// Seconds since the Unix epoch (a negative value counts as the epoch) as a proleptic Gregorian date.
Civil civil(std::int64_t secs);
// "2025-03-07-041502"
std::string compact_stamp(std::int64_t secs);
// "2025-03-07T04:15:02Z"
std::string iso_stamp(std::int64_t secs);

}  // namespace utc_time
