/*
 * Checks the updater while it is disabled, first by calling its functions directly and then by
 * sending the three commands through the dispatcher and matching each reply to its request id.
 */
#include "updates/updates.hpp"

#include <gtest/gtest.h>

#include "dispatch_process.hpp"
#include "support/json.hpp"

namespace updates_updates_test {

using Json = nlohmann::json;

TEST(Updates, TheCheckAnswersDisabledWithTheRunningVersion) {
    // Compared as text, so key order, explicit nulls and the version number all count.
    EXPECT_EQ(json::text(*updates::update_check()),
              R"({"state":"disabled","current":"0.4.2","repo":"hollowbrook/quillmark","branch":"main",)"
              R"("version":null,"notes":null,"page":null,"installable":false,"ready":false})");
    updates::install::launch_pending();  // nothing pending: starts nothing
    EXPECT_FALSE(updates::install::has_pending());
}

TEST(Updates, InstallAndRestartFailWithTheirSentences) {
    auto lines = testing_shell::run_dispatch({
        {{"id", 1}, {"cmd", "update_install"}},
        {{"id", 2}, {"cmd", "update_restart"}},
        {{"id", 3}, {"cmd", "update_check"}},
    });
    ASSERT_EQ(lines.size(), 3u);
    // The commands run concurrently, so their answers come in any order.
    std::map<int, Json> by_id;
    // A repeated id overwrites its earlier entry; the id left out then reads as null below and
    // fails its comparison.
    for (const auto& line : lines) by_id[line["id"]] = line;
    // Whole-object equality also rejects extra fields, such as an "ok" beside "err".
    EXPECT_EQ(by_id[1], (Json{{"id", 1}, {"err", "Automatic updates are not active yet"}}));
    EXPECT_EQ(by_id[2], (Json{{"id", 2}, {"err", "No verified update is ready"}}));
    EXPECT_EQ(by_id[3]["ok"]["state"], "disabled");
}

}  // namespace updates_updates_test
