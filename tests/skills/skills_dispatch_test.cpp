// The skills commands through build/qm-dispatch on a prepared temporary HOME: a linked skill listed
// once, a created SKILL.md byte for byte, the switch renaming the file and answering the list.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "dispatch_process.hpp"
#include "support/fs.hpp"
#include "temp_dir.hpp"

namespace skills_skills_dispatch_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Takes one dispatch process through listing, creating and switching skills, checking both its
// JSON answers and the files on disk. The steps build on each other: the skill linked at the start
// is the one switched off at the end, and the one created in between makes the final list two
// long. HOME points into the temporary folder, so the commands work on the prepared tree.
TEST(SkillsDispatch, ListsCreatesAndSwitches) {
    testing_shell::TempDir dir;
    fs::path home = dir.path() / "home";
    fs::create_directories(home / ".agents/skills/shared");
    std::ofstream(home / ".agents/skills/shared/SKILL.md") << "---\nname: shared\ndescription: 'Both tools'\n---\n";
    fs::create_directories(home / ".claude/skills");
    // The same folder can now be reached from two roots. The list must show it once, under the
    // root that really holds it, with the other in linkedFrom.
    fs::create_directory_symlink(home / ".agents/skills/shared", home / ".claude/skills/shared");

    testing_shell::DispatchProcess qm({{"HOME", home.string()}, {"XDG_DATA_HOME", (dir.path() / "data").string()}});
    auto listed = qm.call("skills_list", json::object(), 60s);
    ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["ok"][0], (json{{"name", "shared"},
                                     {"description", "Both tools"},
                                     {"harness", "agents"},
                                     {"harnessName", "Agents"},
                                     {"linkedFrom", {"claude"}},
                                     {"dir", (home / ".agents/skills/shared").string()},
                                     {"file", (home / ".agents/skills/shared/SKILL.md").string()},
                                     {"enabled", true}}));

    auto created =
        qm.call("skills_create", {{"harness", "codex"}, {"name", "new-one"}, {"description", "Use it \"now\""}}, 60s);
    // The file stores the quotes as \" and reading strips only the outer pair, so the backslashes
    // show up in the answer.
    EXPECT_EQ(created["ok"]["description"], "Use it \\\"now\\\"") << created.dump();
    EXPECT_EQ(files::read_all(home / ".codex/skills/new-one/SKILL.md").value_or(""),
              "---\nname: new-one\ndescription: \"Use it \\\"now\\\"\"\n---\n\n# new-one\n\nDescribe the steps the "
              "agent should follow.\n");
    EXPECT_EQ(qm.call("skills_create", {{"harness", "codex"}, {"name", "Bad"}, {"description", "d"}}, 60s)["err"],
              "Use lowercase letters, digits and hyphens (up to 64 characters)");

    // The path given is the link's, yet the rename takes place in the folder it points to, as the
    // checks below show.
    auto switched =
        qm.call("skills_set_enabled", {{"dir", (home / ".claude/skills/shared").string()}, {"enabled", false}}, 60s);
    ASSERT_EQ(switched["ok"].size(), 2u) << switched.dump();
    EXPECT_TRUE(fs::exists(home / ".agents/skills/shared/SKILL.md.disabled"));
    EXPECT_FALSE(fs::exists(home / ".agents/skills/shared/SKILL.md"));
    // The list is sorted by name: new-one is at 0 and shared at 1.
    EXPECT_EQ(switched["ok"][1]["enabled"], false);
    EXPECT_EQ(qm.call("skills_set_enabled", {{"dir", "/nowhere"}, {"enabled", true}}, 60s)["err"],
              "Skill folder not found");
    qm.finish();
}

}  // namespace skills_skills_dispatch_test
