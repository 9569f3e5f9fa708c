/*
 * Renders session marks from lists that fit and lists that do not, and checks that the text keeps
 * its fixed size, that no entry goes unaccounted for, and that the kinds of the left-out keys are
 * named.
 */
#include "common/storage/session_mark.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json.hpp"

namespace common_storage_session_mark_test {

namespace mark = storage::session_mark;
using Json = nlohmann::json;

// The 40 filler characters make a few hundred entries outgrow the mark. Stamps run on from
// `first`: 20 entries from 400 carry 400 to 419.
std::vector<mark::Unstored> entries(const std::string& prefix, int count, std::int64_t first = 0) {
    std::vector<mark::Unstored> out;
    for (int i = 0; i < count; ++i) out.push_back({prefix + std::string(40, 'x') + std::to_string(i), first + i});
    return out;
}

// Entries past the mark's room are counted, and the kinds of their keys are named, so the next start
// names the project list when a project's key is one of them, not only terminal output.
TEST(SessionMark, EntriesPastItsRoomAreCountedWithTheKindsOfTheirKeys) {
    struct Case {
        const char* name;
        std::vector<mark::Unstored> unstored;
        // A lower bound, so the case doesn't depend on exactly how many entries fit.
        std::size_t more_at_least;
        Json more_of;
    };
    auto histories_then_projects = entries("fernwick-scrollback:", 400);
    auto projects = entries("project:", 20, 400);
    histories_then_projects.insert(histories_then_projects.end(), projects.begin(), projects.end());
    std::vector<mark::Unstored> many_kinds;
    // The index precedes the ':', so each key is a kind of its own.
    for (int i = 0; i < 400; ++i) many_kinds.push_back({"kind" + std::to_string(i) + std::string(40, 'k') + ":k", i});
    // The 16000-character key must be counted, not listed, and its kind is expected cut to 40
    // characters.
    const Case cases[] = {
        {"all fit", entries("fernwick-scrollback:", 3), 0, Json::array()},
        {"histories, then projects", histories_then_projects, 19, Json{"fernwick-scrollback", "project"}},
        {"a key with no ':' is its own kind", {{std::string(16000, 'w'), 1}}, 1, Json{std::string(40, 'w')}},
        {"more kinds than their room", many_kinds, 100, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = mark::render(1, 2, "database or disk is full", c.unstored);
        ASSERT_EQ(text.size(), mark::SIZE);
        Json rendered = Json::parse(text);
        EXPECT_EQ(rendered["unstored"].size() + rendered["more"].get<std::size_t>(), c.unstored.size());
        EXPECT_GE(rendered["more"].get<std::size_t>(), c.more_at_least);
        // A null expectation also matches an absent "moreOf", since operator[] on a non-const
        // object yields null for a missing key.
        EXPECT_EQ(rendered["moreOf"], c.more_of);
    }
}

}  // namespace common_storage_session_mark_test
