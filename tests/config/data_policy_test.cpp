/*
 * Sets the two policy variables to a range of texts and checks the persistence flag and the number
 * of days read from them.
 */
#include "config/data_policy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/json.hpp"

namespace config_data_policy_test {

TEST(DataPolicy, FromTheEnvironment) {
    ::unsetenv("QUILLMARK_PERSIST_SCROLLBACK");
    ::unsetenv("QUILLMARK_RETENTION_DAYS");
    EXPECT_EQ(json::text(data_policy::get_data_policy()), R"({"persistScrollback":true,"retentionDays":7})");

    // Only "0" and "false" switch persistence off. Days are held between 1 and 365, so "0" gives 1
    // and "1000" gives 365. 4294967295 still fits 32 bits and is cut to 365, while 4294967296 does
    // not fit and falls back to the default of 7, as do a space, a lone sign and "-5".
    struct Case {
        const char* persist;
        const char* days;
        bool expected_persist;
        std::uint32_t expected_days;
    } cases[] = {
        {"0", "0", false, 1},          {"false", "+30", true, 30},
        {"", "365", true, 365},        {"00", "1000", true, 365},
        {" 0", "4294967296", true, 7}, {"1", " 30", true, 7},
        {"0", "-5", false, 7},         {"0", "", false, 7},
        {"0", "abc", false, 7},        {"0", "4294967295", false, 365},
        {"0", "+", false, 7},          {"0", "12\xff", false, 7},
    };
    for (const auto& c : cases) {
        ::setenv("QUILLMARK_PERSIST_SCROLLBACK", c.persist, 1);
        ::setenv("QUILLMARK_RETENTION_DAYS", c.days, 1);
        auto policy = data_policy::get_data_policy();
        EXPECT_EQ(policy.persist_scrollback, c.expected_persist) << c.persist;
        EXPECT_EQ(policy.retention_days, c.expected_days) << c.days;
    }
}

}  // namespace config_data_policy_test
