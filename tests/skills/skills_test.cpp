// Skills folders in a prepared temporary home: real folders, real symbolic links (across roots,
// to outside every root, dangling) and an unreadable root; front-matter reading as a table;
// creation's template and refusals; the switch renaming the file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "skills/skills.hpp"
#include "support/fs.hpp"
#include "temp_dir.hpp"

namespace skills_skills_test {

namespace fs = std::filesystem;
using skills::Skill;

namespace {

// Checks the skills functions directly against real folders, links and permissions below a
// temporary home. The fixture's helpers write a skill file, link a folder into a root and look up
// a listed skill by name; the tests then call list, read_skill, create or set_enabled and compare
// the result with what is on disk. The front-matter test needs no files and runs on lines alone.
// Several tests reuse a folder on purpose, so the order of the steps inside them matters.
class SkillsTest : public ::testing::Test {
protected:
    // A second call with the same folder and another file name adds to that folder, which is how a
    // skill gets both SKILL.md and SKILL.md.disabled. Binary mode keeps "\r\n" and stray bytes as
    // written.
    fs::path skill(const std::string& root, const std::string& folder, const std::string& text,
                   const char* file = "SKILL.md") {
        fs::path dir = home / root / folder;
        fs::create_directories(dir);
        std::ofstream(dir / file, std::ios::binary) << text;
        return dir;
    }
    // Creates the root but does not look at the target, so it can also make dangling links.
    void link(const fs::path& target, const std::string& root, const std::string& name) {
        fs::create_directories(home / root);
        fs::create_directory_symlink(target, home / root / name);
    }
    // The pointer leads into the given list and is valid only as long as that list is unchanged;
    // null when no skill has the name.
    const Skill* find(const std::vector<Skill>& list, const std::string& name) {
        for (const auto& s : list)
            if (s.name == name) return &s;
        return nullptr;
    }

    testing_shell::TempDir dir;
    // Built from dir, so it has to be declared after it. The folder itself is not created here;
    // the empty-home test relies on that.
    fs::path home = dir.path() / "home";
};

std::string named(const std::string& name) { return "---\nname: " + name + "\ndescription: d\n---\n"; }

}  // namespace

TEST(SkillsFrontMatter, ReadsKeysByTheRules) {
    struct Case {
        const char* name;
        std::vector<std::string_view> lines;
        // No value means the key was not found or had nothing to give, which is different from an
        // empty string.
        std::optional<std::string> expected;
    };
    // In the literal block a tab counts as indentation and the empty line as an empty piece. The
    // pieces "first", "" and "second" are joined with single spaces, hence the two spaces in
    // "first  second"; the unindented "end: x" closes the block. A lone quote cannot both open and
    // close a value, so it stays. The first "name:" line decides even when it is empty, so "name:
    // later" is not considered.
    const Case cases[] = {
        {"plain", {"name: My skill"}, "My skill"},
        {"single quotes", {"name: 'My skill'"}, "My skill"},
        {"double quotes", {"name: \"My skill\""}, "My skill"},
        {"lone quote", {"name: '"}, "'"},
        {"inner escapes kept", {"name: \"a\\\"b\""}, "a\\\"b"},
        {"indented key", {"  name: x"}, std::nullopt},
        {"capital key", {"Name: x"}, std::nullopt},
        {"space before colon", {"name : x"}, std::nullopt},
        {"other key", {"names: x"}, std::nullopt},
        {"folded block", {"name: >", "  first", "  second"}, "first second"},
        {"literal block with tab and empty line", {"name: |", "\tfirst", "", "  second", "end: x"}, "first  second"},
        {"empty with no continuation", {"name:", "other: y", "name: later"}, std::nullopt},
        {"first match decides", {"name: one", "name: two"}, "one"},
    };
    for (const auto& c : cases) EXPECT_EQ(skills::front_matter(c.lines, "name"), c.expected) << c.name;
}

TEST_F(SkillsTest, ReadSkillFallsBackToTheFolderName) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected_name;
        std::string expected_description;
    };
    // Without a closing line the front matter runs to the end of the text, so the description is
    // still found, but there is no name key. One invalid byte makes the name fall back to the
    // folder's. Repeated byte-order marks are all skipped.
    const Case cases[] = {
        {"no front matter", "# Title\nname: x\n", "folder", ""},
        {"not UTF-8", "---\nname: \xff\n---\n", "folder", ""},
        {"byte-order marks and CRLF", "\xef\xbb\xbf\xef\xbb\xbf---\r\nname: crlf\r\ndescription: d\r\n---\r\n", "crlf",
         "d"},
        {"no closing line", "---\nbody: 1\ndescription: >\n  first\n  second\n", "folder", "first second"},
        {"key after the closing line", "---\n---\nname: late\n", "folder", ""},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same SKILL.md, so nothing is left over from the one before.
        fs::path folder = skill(".agents/skills", "folder", c.text);
        auto read = skills::read_skill(folder, "agents", "Agents");
        // Missing or unreadable front matter is not an error: the skill is still returned, named
        // after its folder and with an empty description.
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(read->name, c.expected_name) << c.name;
        EXPECT_EQ(read->description, c.expected_description) << c.name;
        EXPECT_TRUE(read->enabled);
    }
}

TEST_F(SkillsTest, EmptyHomeHasEightAbsentRoots) {
    EXPECT_TRUE(skills::list(home).empty());
    auto roots = skills::roots(home);
    // Roots are reported even when their folders do not exist, in a fixed order that the ids below
    // pin down.
    ASSERT_EQ(roots.size(), 8u);
    std::vector<std::string> ids;
    for (const auto& r : roots) {
        ids.push_back(r.id);
        EXPECT_FALSE(r.exists);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"agents", "claude", "codex", "opencode", "droid", "cursor", "copilot",
                                             "gemini"}));
    EXPECT_EQ(roots[3].path, (home / ".config/opencode/skills").string());
}

TEST_F(SkillsTest, ListingMergesLinksSkipsTheUnreadableAndSorts) {
    fs::path shared = skill(".agents/skills", "shared", named("shared"));
    link(shared, ".claude/skills", "shared-link");
    fs::path outside = dir.path() / "outside" / "ext";
    fs::create_directories(outside);
    // Only the disabled file exists, and the folder lies outside every root, so it can be found
    // through its links alone.
    std::ofstream(outside / "SKILL.md.disabled") << named("external");
    link(outside, ".claude/skills", "ext");
    link(outside, ".cursor/skills", "ext");
    // Neither the dangling link nor the folder without a skill file may show up in the list, and
    // neither may stop the rest from being listed.
    link(dir.path() / "nowhere", ".codex/skills", "dangling");
    fs::create_directories(home / ".codex/skills/empty");
    skill(".codex/skills", "both", named("both"));
    // With both files in one folder, SKILL.md wins: the name is "both", not "both-off", and the
    // skill counts as enabled.
    skill(".codex/skills", "both", named("both-off"), "SKILL.md.disabled");
    skill(".agents/skills", "beta", named("beta"));
    skill(".codex/skills", "alpha-up", named("Alpha"));
    skill(".claude/skills", "alpha", named("alpha"));
    skill(".config/opencode/skill", "oc", named("opencode-two"));
    skill(".opencode/skills", "oc3", named("opencode-three"));
    skill(".gemini/skills", "hidden", named("hidden"));
    ::chmod((home / ".gemini/skills").c_str(), 0);

    // The permissions are restored right after the call, before any assertion can leave the test
    // and with the folder still locked.
    auto list = skills::list(home);
    ::chmod((home / ".gemini/skills").c_str(), 0755);
    // Root reads the folder despite mode 0, so the expected list depends on who runs the test.
    bool unreadable_skipped = ::geteuid() != 0;

    std::vector<std::string> names;
    for (const auto& s : list) names.push_back(s.name + "@" + s.harness);
    // Sorting ignores case: byte order would put "Alpha" before "alpha", but here the claude one
    // comes first. "opencode-three" precedes "opencode-two" because "h" sorts before "w".
    std::vector<std::string> expected = {"alpha@claude",          "Alpha@codex",
                                         "beta@agents",           "both@codex",
                                         "external@claude",       "opencode-three@opencode",
                                         "opencode-two@opencode", "shared@agents"};
    // Position 5 lies between "external" and "opencode-three", where "hidden" belongs in the
    // sorted order.
    if (!unreadable_skipped) expected.insert(expected.begin() + 5, "hidden@gemini");
    EXPECT_EQ(names, expected);

    const Skill* s = find(list, "shared");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->linked_from, std::vector<std::string>{"claude"});
    EXPECT_EQ(s->dir, shared.string());

    const Skill* ext = find(list, "external");
    ASSERT_TRUE(ext);
    EXPECT_EQ(ext->harness_name, "Claude Code");
    // The real path is reported rather than that of a link. The expected value is made canonical
    // too, since the temporary folder's own path may contain links.
    EXPECT_EQ(ext->dir, fs::canonical(outside).string());
    // Both links lead to one folder. The claude root becomes its harness and cursor is noted as a
    // further link.
    EXPECT_EQ(ext->linked_from, std::vector<std::string>{"cursor"});
    EXPECT_FALSE(ext->enabled);
    EXPECT_EQ(ext->file, (fs::canonical(outside) / "SKILL.md.disabled").string());

    const Skill* both = find(list, "both");
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->enabled);
}

TEST_F(SkillsTest, CreateWritesTheTemplateAndRefusesBadInput) {
    // The ends are trimmed, and "\r" and "\n" each become a space, so "one" and "two" end up two
    // spaces apart. A double hyphen inside a name is allowed.
    auto created = skills::create(home, "claude", "a--b", "  line one\r\nline two \"quoted\"\t ");
    ASSERT_TRUE(created) << created.error();
    fs::path folder = home / ".claude/skills/a--b";
    EXPECT_EQ(files::read_all(folder / "SKILL.md").value(),
              "---\nname: a--b\ndescription: \"line one  line two \\\"quoted\\\"\"\n---\n\n# a--b\n\n"
              "Describe the steps the agent should follow.\n");
    EXPECT_EQ(created->name, "a--b");
    EXPECT_EQ(created->description, "line one  line two \\\"quoted\\\"");
    EXPECT_EQ(created->harness_name, "Claude Code");
    EXPECT_TRUE(created->enabled);

    const std::string NAME_RULE = "Use lowercase letters, digits and hyphens (up to 64 characters)";
    struct Case {
        std::string harness, name, description, expected;
    };
    // An empty expected text means that creation succeeds. 64 characters is the longest name
    // accepted and 65 is refused; a description of nothing but white space counts as missing. The
    // "a--b" row fails because the call at the top of this test already made that skill, so the
    // rows need the same home.
    const Case cases[] = {
        {"codex", "x", "d", ""},
        {"codex", std::string(64, 'a'), "d", ""},
        {"codex", std::string(65, 'a'), "d", NAME_RULE},
        {"codex", "-a", "d", NAME_RULE},
        {"codex", "a-", "d", NAME_RULE},
        {"codex", "A", "d", NAME_RULE},
        {"codex", "a_b", "d", NAME_RULE},
        {"codex", "a b", "d", NAME_RULE},
        {"codex", "", "d", NAME_RULE},
        {"codex", "y", " \r\n ", "Describe when an agent should use this skill"},
        {"nobody", "y", "d", "Unknown skills folder"},
        {"claude", "a--b", "d", "A skill named \"a--b\" already exists there"},
        {"opencode", "oc", "d", ""},
    };
    for (const auto& c : cases) {
        auto made = skills::create(home, c.harness, c.name, c.description);
        EXPECT_EQ(made ? "" : made.error(), c.expected) << c.name;
    }
    EXPECT_TRUE(fs::exists(home / ".config/opencode/skills/oc/SKILL.md")) << "the first opencode row creates";
}

TEST_F(SkillsTest, SwitchRenamesTheFileInTheLinkTarget) {
    fs::path outside = dir.path() / "outside" / "ext";
    fs::create_directories(outside);
    std::ofstream(outside / "SKILL.md") << named("external");
    link(outside, ".claude/skills", "ext");
    fs::path link_dir = home / ".claude/skills/ext";

    ASSERT_TRUE(skills::set_enabled(home, link_dir, false));
    EXPECT_TRUE(fs::exists(outside / "SKILL.md.disabled"));
    EXPECT_FALSE(fs::exists(outside / "SKILL.md"));
    // Asking for the state the skill is already in succeeds and leaves the file as it is.
    ASSERT_TRUE(skills::set_enabled(home, link_dir, false)) << "already off";
    // The target's own path is accepted too, although it lies outside every root, because a link
    // in a root leads to it.
    ASSERT_TRUE(skills::set_enabled(home, outside, true));
    EXPECT_TRUE(fs::exists(outside / "SKILL.md"));

    // With both files present a rename in either direction would hit an existing file, so
    // switching on and switching off are both refused.
    std::ofstream(outside / "SKILL.md.disabled") << "x";
    for (bool enabled : {true, false}) {
        auto both = skills::set_enabled(home, link_dir, enabled);
        ASSERT_FALSE(both) << enabled;
        EXPECT_EQ(both.error(), "Both SKILL.md and SKILL.md.disabled exist in this folder; keep one of them");
    }

    // This folder exists but no root contains it or links to it, which gives a different error
    // from the path below that does not exist at all.
    fs::create_directories(dir.path() / "stray");
    auto stray = skills::set_enabled(home, dir.path() / "stray", true);
    ASSERT_FALSE(stray);
    EXPECT_EQ(stray.error(), "This folder is not in a skills directory");
    auto missing = skills::set_enabled(home, dir.path() / "missing", true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Skill folder not found");
}

}  // namespace skills_skills_test
