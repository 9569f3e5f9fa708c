/*
 * Checks the table of agent config targets that `targets` builds from a home folder and an
 * environment lookup. The fixture gives each test a temporary home and a map in place of the real
 * environment, so the tests can state exact paths whatever the machine has set. The tests go from
 * the plain defaults to environment overrides, then to choices that depend on files already on
 * disk, and end with what counts as installed. Since the table is built anew on each call, a test
 * changes `env` or the disk and simply asks again.
 */
#include "integrations/agent_targets.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/fs.hpp"
#include "temp_dir.hpp"

namespace plugins_agent_targets_test {

namespace fs = std::filesystem;
using namespace plugins::agent_targets;

namespace {

class AgentTargets : public ::testing::Test {
protected:
    // The lambda holds `this` and reads `env` at call time, so a test may reassign the map between
    // calls. A missing name gives nullopt while an empty value gives an empty path, and callers
    // can tell the two apart.
    EnvLookup lookup() {
        return [this](const char* name) -> std::optional<fs::path> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return fs::path(it->second);
        };
    }
    // An unknown id is recorded as a failure and yields an empty `Target`, so the calling test
    // runs on and its later expectations fail too.
    Target target(const std::string& id) {
        for (auto& t : targets(home.string(), lookup()))
            if (t.id == id) return t;
        ADD_FAILURE() << id;
        return {};
    }
    // Parents are created first, which also brings `home` itself into being. The ASSERT leaves
    // only this helper, not the test that called it.
    void touch(const fs::path& relative) {
        fs::create_directories((home / relative).parent_path());
        ASSERT_TRUE(files::replace(home / relative, "{}").has_value());
    }

    testing_shell::TempDir dir;
    // Must stay below `dir`, because members are initialised in declaration order and this one
    // reads `dir.path()`. The folder is named here but not created.
    fs::path home = dir.path() / "home";
    std::map<std::string, std::string> env;
};

TEST_F(AgentTargets, TheTableInOrderWithDefaultFolders) {
    struct Row {
        std::string id, name;
        std::vector<fs::path> detect;
        fs::path config;
        TargetFormat format;
        std::string container;
    };
    using enum TargetFormat;
    const fs::path h = home;
    const std::vector<Row> expected = {
        {"pi", "Pi", {h / ".pi/agent"}, h / ".pi/agent/mcp.json", Json, "mcpServers"},
        {"claude", "Claude Code", {h / ".claude"}, h / ".claude.json", TypedJson, "mcpServers"},
        {"codex", "Codex", {h / ".codex"}, h / ".codex/config.toml", Toml, ""},
        {"gemini", "Gemini CLI", {h / ".gemini"}, h / ".gemini/settings.json", Json, "mcpServers"},
        {"opencode", "opencode", {h / ".config/opencode"}, h / ".config/opencode/opencode.json", OpenCode, "mcp"},
        {"droid", "Droid", {h / ".factory"}, h / ".factory/mcp.json", TypedJson, "mcpServers"},
        {"cursor", "Cursor CLI", {h / ".cursor"}, h / ".cursor/mcp.json", Json, "mcpServers"},
        {"copilot", "GitHub Copilot CLI", {h / ".copilot"}, h / ".copilot/mcp-config.json", Copilot, "mcpServers"},
        {"amp", "Amp", {h / ".config/amp", h / ".amp"}, h / ".config/amp/settings.json", Json, "amp.mcpServers"},
        {"qwen", "Qwen Code", {h / ".qwen"}, h / ".qwen/settings.json", Json, "mcpServers"},
        {"kimi", "Kimi Code", {h / ".kimi-code"}, h / ".kimi-code/mcp.json", Json, "mcpServers"},
        {"kiro", "Kiro CLI", {h / ".kiro"}, h / ".kiro/settings/mcp.json", Json, "mcpServers"},
        {"auggie", "Auggie", {h / ".augment"}, h / ".augment/settings.json", TypedJson, "mcpServers"},
    };
    auto table = targets(home.string(), lookup());
    // Has to stop the test on a mismatch, as the loop indexes `expected` by the table's size.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& t = table[i];
        const auto& e = expected[i];
        EXPECT_EQ(t.id, e.id);
        EXPECT_EQ(t.name, e.name);
        EXPECT_EQ(t.detect_dirs, e.detect) << e.id;
        EXPECT_EQ(t.config_path, e.config) << e.id;
        EXPECT_EQ(t.format, e.format) << e.id;
        EXPECT_EQ(t.container, e.container) << e.id;
        EXPECT_FALSE(installed(t)) << e.id;
    }
    EXPECT_FALSE(fs::exists(home)) << "the table creates nothing";
}

TEST_F(AgentTargets, EnvironmentOverrides) {
    env = {{"XDG_CONFIG_HOME", (dir.path() / "xdg").string()},
           {"CODEX_HOME", "rel/codex"},
           {"KIMI_CODE_HOME", ""},
           {"PI_CODING_AGENT_DIR", (dir.path() / "pi").string()},
           {"GEMINI_CLI_HOME", (dir.path() / "g").string()}};
    // A relative CODEX_HOME is kept as typed and not placed under the home folder.
    EXPECT_EQ(target("codex").config_path, fs::path("rel/codex/config.toml"));
    // An empty KIMI_CODE_HOME still counts as set: an empty path joined with "mcp.json" is just
    // "mcp.json".
    EXPECT_EQ(target("kimi").config_path, fs::path("mcp.json"));
    EXPECT_EQ(target("pi").config_path, dir.path() / "pi" / "mcp.json");
    EXPECT_EQ(target("gemini").detect_dirs, std::vector<fs::path>{dir.path() / "g" / ".gemini"});
    EXPECT_EQ(target("opencode").config_path, dir.path() / "xdg" / "opencode" / "opencode.json");
    EXPECT_EQ(target("amp").config_path, dir.path() / "xdg" / "amp" / "settings.json");

    // Assigning replaces the whole map, so the overrides above are gone. Unlike CODEX_HOME, a
    // relative GEMINI_CLI_HOME is ignored and the default under home is used.
    env = {{"GEMINI_CLI_HOME", "relative"}};
    EXPECT_EQ(target("gemini").config_path, home / ".gemini" / "settings.json");
}

TEST_F(AgentTargets, KiroHomeCountsOnlyOutsideTheHomeFoldersAncestry) {
    struct Case {
        std::string value;
        fs::path kiro;
    };
    // The home folder itself, with or without a trailing slash, its parent, the root and a
    // relative value fall back to `.kiro`. A folder inside home is taken as given. The "-other"
    // row shares home's text as a prefix but is a sibling, so it has to be accepted as well.
    for (const auto& c : std::vector<Case>{{home.string(), home / ".kiro"},
                                           {home.string() + "/", home / ".kiro"},
                                           {"/", home / ".kiro"},
                                           {dir.path().string(), home / ".kiro"},
                                           {"relative/kiro", home / ".kiro"},
                                           {(home / "kiro").string(), home / "kiro"},
                                           {home.string() + "-other", fs::path(home.string() + "-other")}}) {
        env = {{"KIRO_HOME", c.value}};
        EXPECT_EQ(target("kiro").detect_dirs.front(), c.kiro) << c.value;
    }
}

// For opencode, `.jsonc` is chosen only while no `.json` exists beside it. For pi,
// `mcp-adapter.json` wins over an existing `mcp.json`.
TEST_F(AgentTargets, FileChoices) {
    fs::create_directories(home / ".config" / "opencode");
    EXPECT_EQ(target("opencode").config_path.filename(), "opencode.json");
    touch(".config/opencode/opencode.jsonc");
    EXPECT_EQ(target("opencode").config_path.filename(), "opencode.jsonc");
    touch(".config/opencode/opencode.json");
    EXPECT_EQ(target("opencode").config_path.filename(), "opencode.json");

    touch(".pi/agent/mcp.json");
    EXPECT_EQ(target("pi").config_path.filename(), "mcp.json");
    touch(".pi/agent/mcp-adapter.json");
    EXPECT_EQ(target("pi").config_path.filename(), "mcp-adapter.json");
}

TEST_F(AgentTargets, InstalledMeansADetectionFolderIsADirectory) {
    // Makes a regular file where the detection folder would be, which must not count as installed.
    touch(".cursor");
    EXPECT_FALSE(installed(target("cursor")));
    // The second of two detection folders is enough, yet the config path stays under the first
    // one.
    fs::create_directories(home / ".amp");
    Target amp = target("amp");
    EXPECT_TRUE(installed(amp));
    EXPECT_EQ(amp.config_path, home / ".config" / "amp" / "settings.json");
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directories(home);
    // A symlink that leads to a directory counts like the directory itself.
    fs::create_directory_symlink(dir.path() / "elsewhere", home / ".qwen");
    EXPECT_TRUE(installed(target("qwen")));
}

}  // namespace

}  // namespace plugins_agent_targets_test
