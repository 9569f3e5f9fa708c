/*
 * Splits epoch seconds into UTC calendar fields by integer arithmetic and prints them in two
 * layouts. Both stamps go through the same conversion, so they agree for the same second.
 */
#include "debug/utc_time.hpp"

#include <cstdio>

namespace utc_time {

Civil civil(std::int64_t secs) {
    if (secs < 0) secs = 0;
    std::int64_t days = secs / 86400;
    std::int64_t rest = secs % 86400;
    // Days since 1970-01-01 to a civil date, in 400-year eras starting on 0000-03-01.
    std::int64_t z = days + 719468;
    std::int64_t era = z / 146097;
    std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. For 1741320902, days is 20154, z 739622, era
    // 5 and doe 9137, so yoe is 9131 / 365 = 25 and doy is 6.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, which puts the leap day last; five of them span 153 days. A doy of
    // 6 gives mp 0 and the 7th of March.
    std::int64_t mp = (5 * doy + 2) / 153;
    auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the year that began the March before.
    std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {year,
            month,
            day,
            static_cast<unsigned>(rest / 3600),
            static_cast<unsigned>(rest % 3600 / 60),
            static_cast<unsigned>(rest % 60)};
}

std::string compact_stamp(std::int64_t secs) {
    Civil c = civil(secs);
    char out[48];
    std::snprintf(out, sizeof out, "%04lld-%02u-%02u-%02u%02u%02u", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute, c.second);
    return out;
}

std::string iso_stamp(std::int64_t secs) {
    Civil c = civil(secs);
    char out[48];
    std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute, c.second);
    return out;
}

}  // namespace utc_time
