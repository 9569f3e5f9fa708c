// Removal and restore in a temporary home: what was installed goes, the user's own entries and
// files stay, and a file that cannot be cleaned keeps its scripts.

#include "integrations/agent_cleanup.hpp"

#include <gtest/gtest.h>

#include "integrations/agent_config_cleanup.hpp"
#include "integrations/agent_integrations.hpp"
#include "integrations/claude_statusline.hpp"
#include "integrations_fixture.hpp"
#include "support/json.hpp"

namespace integrations_agent_cleanup_test {

namespace fs = std::filesystem;
using json::Value;

namespace {

// Checks that removal undoes an installation without touching what the user wrote. The tests fill
// a temporary home, run the installer for the tools whose folders exist, change some files, and
// then remove either through remove_all(), through the calls that take a window's label, or
// through the uninstaller's flag. Removal by a window also sets a marker, which a restore clears
// again. Errors are collected per file, so one file that cannot be edited does not stop the
// cleaning of the others.
class Cleanup : public HomeTest {
protected:
    std::vector<std::string> remove_errors() {
        return agent_config_cleanup::remove_all(home.string(), home / "plugins");
    }
    // Builds the command in the form the installer writes, script path and agent name, so that an
    // entry placed by hand is recognised as an installed one.
    std::string ours(const std::string& tool_dir, const std::string& agent) {
        return agent_integrations::python_command(home / tool_dir / "hooks" / "quillmark-session.py") + " " + agent;
    }
};

}  // namespace

TEST_F(Cleanup, NothingInstalledMeansNothingWritten) {
    // The folder exists but holds no settings, so removal has to treat a missing file as nothing
    // to do and must not create one.
    mkdir(".claude");
    EXPECT_EQ(remove_errors(), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(home / ".claude"));
    auto report = agent_config_cleanup::agent_configs_remove({"main"});
    ASSERT_TRUE(report);
    EXPECT_EQ(json::text(*report), "{\"errors\":[],\"removed\":true}");
    EXPECT_TRUE(agent_config_cleanup::agent_configs_removed());
}

TEST_F(Cleanup, InstalledFilesGoAndTheUsersEntriesStay) {
    mkdir(".pi/agent");
    mkdir(".config/opencode");
    put(".config/opencode/tui.json", "{\"plugin\": [\"mine\"]}");
    mkdir(".grok");
    Value user_hook = {{"type", "command"}, {"command", "echo user"}};
    put(".claude/settings.json",
        Value{{"hooks", {{"Stop", Value::array({{{"hooks", Value::array({user_hook})}}})}}}}.dump());
    put(".cursor/hooks.json",
        Value{{"version", 1}, {"hooks", {{"sessionStart", Value::array({{{"command", "mine"}}})}}}}.dump());
    for (const auto& outcome : agent_integrations::install(home.string())) ASSERT_TRUE(outcome) << outcome.error();
    // The user's hook now shares its element with ours.
    Value settings = json::parse(read(".claude/settings.json")).value();
    // Removal must now take one hook out of a shared element; dropping the entire element would
    // lose the user's "echo user".
    settings["hooks"]["Stop"][0]["hooks"].push_back({{"type", "command"}, {"command", ours(".claude", "claude")}});
    put(".claude/settings.json", settings.dump());

    EXPECT_EQ(remove_errors(), std::vector<std::string>{});
    // The file was put there in compact form and comes back indented by two. The events that only
    // the installer had added are gone, not left as empty lists.
    EXPECT_EQ(read(".claude/settings.json"),
              (Value{{"hooks", {{"Stop", Value::array({{{"hooks", Value::array({user_hook})}}})}}}}).dump(2));
    EXPECT_EQ(read(".cursor/hooks.json"),
              (Value{{"version", 1}, {"hooks", {{"sessionStart", Value::array({{{"command", "mine"}}})}}}}).dump(2));
    // This file is edited as text, so the user's original bytes return exactly, without
    // reformatting.
    EXPECT_EQ(read(".config/opencode/tui.json"), "{\"plugin\": [\"mine\"]}");
    for (const char* gone :
         {".claude/hooks/quillmark-session.py", ".cursor/hooks/quillmark-session.py", ".grok/hooks/quillmark.json",
          ".grok/hooks/quillmark-session.py", ".pi/agent/extensions/quillmark-session.ts",
          ".config/opencode/quillmark-session.js", ".config/opencode/quillmark-session"})
        EXPECT_FALSE(exists(gone)) << gone;
}

TEST_F(Cleanup, FilesThatCannotBeCleanedKeepTheirScripts) {
    mkdir(".codex");
    mkdir(".claude");
    mkdir(".config/opencode");
    for (const auto& outcome : agent_integrations::install(home.string())) ASSERT_TRUE(outcome) << outcome.error();
    put(".codex/hooks.json", "{not json");
    // The same plugin is listed twice, which the list editor refuses to change.
    put(".config/opencode/tui.jsonc", "{\"plugin\": [\"./quillmark-session.js\", \"./quillmark-session.js\"]}");
    auto errors = remove_errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], (home / ".config/opencode/tui.jsonc").string() +
                             ": The plugin list could not be edited safely; edit it by hand");
    // rfind with position 0 tests for a prefix, because the rest of the message is the JSON
    // parser's own wording.
    EXPECT_EQ(errors[1].rfind((home / ".codex/hooks.json").string() + ": parse error", 0), 0u) << errors[1];
    EXPECT_EQ(read(".codex/hooks.json"), "{not json");
    // The entry file may still call this script, so deleting it would leave the tool with a hook
    // that fails.
    EXPECT_TRUE(exists(".codex/hooks/quillmark-session.py"));
    EXPECT_TRUE(exists(".config/opencode/quillmark-session.js"));
    EXPECT_FALSE(exists(".claude/hooks/quillmark-session.py"));
}

TEST_F(Cleanup, BothTheOverriddenAndTheDefaultFolderAreCleaned) {
    mkdir(".claude");
    auto other = mkdir("other-claude");
    ::setenv("CLAUDE_CONFIG_DIR", other.c_str(), 1);
    // With the override set, only other-claude is filled; the second installation, without it,
    // fills .claude. Removal then has to find both, although the variable names just one.
    for (const auto& outcome : agent_integrations::install(home.string())) ASSERT_TRUE(outcome) << outcome.error();
    ::unsetenv("CLAUDE_CONFIG_DIR");
    for (const auto& outcome : agent_integrations::install(home.string())) ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(exists("other-claude/hooks/quillmark-session.py"));
    ::setenv("CLAUDE_CONFIG_DIR", other.c_str(), 1);
    EXPECT_EQ(remove_errors(), std::vector<std::string>{});
    EXPECT_FALSE(exists("other-claude/hooks/quillmark-session.py"));
    EXPECT_FALSE(exists(".claude/hooks/quillmark-session.py"));
    // The installer created this file, yet it is kept with an empty hooks object and not deleted.
    EXPECT_EQ(read(".claude/settings.json"), "{\n  \"hooks\": {}\n}");
}

TEST_F(Cleanup, RestoreInstallsAgainAndOnlyMainMayChangeThings) {
    mkdir(".claude");
    ASSERT_TRUE(agent_config_cleanup::agent_configs_remove({"main"}));
    auto refused = agent_config_cleanup::agent_configs_restore({"detached-1"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Only the main app window can change agent configurations.");
    // The refused call must change nothing, so the marker set by the removal is still there.
    EXPECT_TRUE(agent_config_cleanup::agent_configs_removed());
    auto restored = agent_config_cleanup::agent_configs_restore({"main"});
    ASSERT_TRUE(restored);
    EXPECT_EQ(json::text(*restored), "{\"errors\":[],\"removed\":false}");
    EXPECT_FALSE(agent_config_cleanup::agent_configs_removed());
    EXPECT_TRUE(exists(".claude/hooks/quillmark-session.py"));
}

TEST_F(Cleanup, TheUninstallerFlagMustBeExact) {
    // The flag with "=1" added does not count as the flag, so nothing runs. Below it is found
    // although it is not the first argument.
    EXPECT_FALSE(agent_config_cleanup::run_from_uninstaller({"--remove-agent-integrations=1", "x"}));
    mkdir(".claude");
    for (const auto& outcome : agent_integrations::install(home.string())) ASSERT_TRUE(outcome);
    EXPECT_TRUE(agent_config_cleanup::run_from_uninstaller({"/w", "--remove-agent-integrations"}));
    EXPECT_FALSE(exists(".claude/hooks/quillmark-session.py"));
    EXPECT_FALSE(agent_config_cleanup::agent_configs_removed());  // the uninstaller leaves no marker
}

}  // namespace integrations_agent_cleanup_test
