// Installing the session hooks into a temporary home: folders, entry files in their canonical form,
// repairs, refusals that leave files alone, and opencode's and pi's registrations.

#include "integrations/agent_integrations.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "integrations/agent_cleanup.hpp"
#include "integrations/integration_scripts.hpp"
#include "integrations_fixture.hpp"
#include "support/json.hpp"

namespace integrations_agent_integrations_test {

namespace fs = std::filesystem;
using json::Value;

namespace {

// Checks what the installer writes for each agent tool it finds in a temporary home. A test makes
// a tool's folder, often with an entry file already in it, runs install() and compares the
// resulting files with the expected JSON or script text. Running it again shows that a finished
// installation is left alone and that outdated entries are repaired. Other tests cover the
// refusals, where the entry file must stay as it was, and the marker that holds back
// install_once(). The helpers build expected commands with python_command(), so quoting of paths
// follows the installer.
class Hooks : public HomeTest {
protected:
    std::vector<std::string> install_errors() {
        std::vector<std::string> errors;
        // Outcomes that succeeded leave no trace here, so an empty list means either that all went
        // well or that no tool was found.
        for (const auto& outcome : agent_integrations::install(home.string()))
            if (!outcome) errors.push_back(outcome.error());
        return errors;
    }
    std::string command(const std::string& tool_dir, const std::string& agent) {
        return agent_integrations::python_command(home / tool_dir / "hooks" / "quillmark-session.py") + " " + agent;
    }
    // Gives an array with one group, whose "hooks" array holds the single command. The time-out is
    // a parameter so that tests can also build an entry with an outdated one.
    Value grouped(const std::string& tool_dir, const std::string& agent, int timeout) {
        return Value::array(
            {{{"hooks",
               Value::array({{{"type", "command"}, {"command", command(tool_dir, agent)}, {"timeout", timeout}}})}}});
    }
};

}  // namespace

TEST_F(Hooks, NothingIsCreatedWithoutTheToolsFolders) {
    fs::create_directories(home);
    // No outcome at all comes back, not a list of failures: a tool without a folder is passed over
    // silently.
    EXPECT_TRUE(agent_integrations::install(home.string()).empty());
    EXPECT_TRUE(fs::is_empty(home));
}

TEST_F(Hooks, ClaudeGetsScriptEntriesAndABackup) {
    put(".claude/settings.json", "{\"model\": \"opus\"}\n");
    EXPECT_EQ(install_errors(), std::vector<std::string>{});
    EXPECT_EQ(read(".claude/hooks/quillmark-session.py"), integration_scripts::session_hook());
    Value expected = {{"model", "opus"},
                      {"hooks",
                       {{"SessionStart", grouped(".claude", "claude", 10)},
                        {"UserPromptSubmit", grouped(".claude", "claude", 10)},
                        {"Stop", grouped(".claude", "claude", 10)}}}};
    EXPECT_EQ(read(".claude/settings.json"), expected.dump(2));
    // The backup holds the user's bytes from before the first change, with the final line break
    // that the rewritten file no longer has.
    EXPECT_EQ(read(".claude/settings.quillmark-backup"), "{\"model\": \"opus\"}\n");

    // A second run writes nothing; a hand-formatted copy of the same entries is rewritten once.
    auto before = fs::last_write_time(home / ".claude/settings.json");
    EXPECT_EQ(install_errors(), std::vector<std::string>{});
    EXPECT_EQ(fs::last_write_time(home / ".claude/settings.json"), before);
    put(".claude/settings.json", expected.dump(4) + "\n");
    EXPECT_EQ(install_errors(), std::vector<std::string>{});
    EXPECT_EQ(read(".claude/settings.json"), expected.dump(2));

    // A file whose lines end with CRLF keeps them: the same form, each line ending as before.
    auto crlf = [](std::string text) {
        // The inserted "\r" pushes the line break one place on, so the search resumes two places
        // later; otherwise it would find the same break for ever. In "a\nb" the break is at 1, the
        // text becomes "a\r\nb" and the search goes on at 3.
        for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
        return text;
    };
    put(".claude/settings.json", crlf(expected.dump(4)));
    EXPECT_EQ(install_errors(), std::vector<std::string>{});
    EXPECT_EQ(read(".claude/settings.json"), crlf(expected.dump(2)));
    before = fs::last_write_time(home / ".claude/settings.json");
    EXPECT_EQ(install_errors(), std::vector<std::string>{});
    EXPECT_EQ(fs::last_write_time(home / ".claude/settings.json"), before);
}

TEST_F(Hooks, EntriesAreRepairedButHandWrittenOnesCount) {
    // Three ways for an event to be covered already. SessionStart has the exact installed command
    // with a time-out of 30, which is set back to 10. The other two merely mention the script, one
    // under a "bash" key and one with an old path and a time-out of 99, and both stay as they are
    // without a second entry beside them.
    Value claude = {
        {"hooks",
         {{"SessionStart", grouped(".claude", "claude", 30)},
          {"UserPromptSubmit", Value::array({{{"hooks", Value::array({{{"bash", "bash ~/quillmark-session.py"}}})}}})},
          {"Stop",
           Value::array({{{"hooks", Value::array({{{"command", "python3 /old/hooks/quillmark-session.py claude"},
                                                   {"timeout", 99}}})}}})}}}};
    put(".claude/settings.json", claude.dump());
    Value codex = {{"hooks", {{"SessionStart", grouped(".codex", "codex", 30)}}}};
    put(".codex/hooks.json", codex.dump());
    put(".cursor/hooks.json", "{\"version\": 2}");
    EXPECT_EQ(install_errors(), std::vector<std::string>{});

    claude["hooks"]["SessionStart"] = grouped(".claude", "claude", 10);  // our time-out is restored
    EXPECT_EQ(read(".claude/settings.json"), claude.dump(2));
    codex["hooks"]["UserPromptSubmit"] = grouped(".codex", "codex", 10);
    codex["hooks"]["Stop"] = grouped(".codex", "codex", 10);
    EXPECT_EQ(read(".codex/hooks.json"), codex.dump(2));  // Codex keeps an edited time-out
    // The version already in the file is kept, not reset to 1, and the missing events are added
    // next to it.
    Value cursor = {{"version", 2},
                    {"hooks",
                     {{"sessionStart", Value::array({{{"command", command(".cursor", "cursor")}}})},
                      {"beforeSubmitPrompt", Value::array({{{"command", command(".cursor", "cursor")}}})}}}};
    EXPECT_EQ(read(".cursor/hooks.json"), cursor.dump(2));
}

TEST_F(Hooks, RefusedEntryFilesStayByteForByte) {
    struct Case {
        std::string dir, file, text, error;
    };
    // The four refusals work from the text inwards: not strict JSON because of a comment, a wrong
    // type for "hooks", a wrong type for one event, and a wrong type for the whole file.
    const std::vector<Case> cases = {
        {".claude", "settings.json", "{\"a\": 1 // mine\n}", "settings.json: parse error"},
        {".codex", "hooks.json", "{\"hooks\": []}", "hooks must be an object"},
        {".qwen", "settings.json", "{\"hooks\": {\"SessionStart\": {}}}", "SessionStart must be an array"},
        {".factory", "settings.json", "[]", "agent settings must be an object"},
    };
    for (const auto& c : cases) put(fs::path(c.dir) / c.file, c.text);
    auto errors = install_errors();
    ASSERT_EQ(errors.size(), cases.size());
    for (const auto& c : cases) {
        EXPECT_EQ(read(fs::path(c.dir) / c.file), c.text);
        // The script is put in place even where its entry is refused, so only the entry file is
        // left undone.
        EXPECT_TRUE(exists(fs::path(c.dir) / "hooks/quillmark-session.py")) << c.dir;
        bool reported = false;
        for (const auto& e : errors) reported = reported || e.find(c.error) != std::string::npos;
        EXPECT_TRUE(reported) << c.error;
    }
}

TEST_F(Hooks, FolderOverridesAndLayouts) {
    mkdir(".claude");
    ::setenv("CLAUDE_CONFIG_DIR", (home / "absent").c_str(), 1);
    ::setenv("GEMINI_CLI_HOME", "relative", 1);
    // A relative GEMINI_CLI_HOME is ignored, so this default folder is used; an absolute path that
    // does not exist, as for Claude above, is obeyed and leads to no installation.
    mkdir(".gemini");
    auto copilot = mkdir("it's copilot");
    ::setenv("COPILOT_HOME", copilot.c_str(), 1);
    EXPECT_EQ(install_errors(), std::vector<std::string>{});
    EXPECT_FALSE(exists(".claude/hooks"));  // the override names a missing folder: nothing falls back
    EXPECT_TRUE(exists(".gemini/hooks/quillmark-session.py"));

    Value bash = {{"type", "command"}, {"bash", command("it's copilot", "copilot")}, {"timeoutSec", 10}};
    Value expected = {{"version", 1}, {"hooks", {{"sessionStart", {bash}}, {"userPromptSubmitted", {bash}}}}};
    EXPECT_EQ(read("it's copilot/hooks/quillmark.json"), expected.dump(2));
    // The quote in the folder survives the shell: sh hands the program the exact path.
    auto script = copilot / "hooks" / "quillmark-session.py";
    // substr(7) drops the program name "python3" and keeps the blank and the quoted path, which
    // printf then receives as its argument. With "%s" the path is printed unchanged and without a
    // line break, so the output can be compared exactly.
    std::string printf_command = "printf %s" + agent_integrations::python_command(script).substr(7);
    FILE* shell = ::popen(printf_command.c_str(), "r");
    char buffer[4096] = {};
    std::size_t n = std::fread(buffer, 1, sizeof buffer, shell);
    ::pclose(shell);
    EXPECT_EQ(std::string(buffer, n), script.string());

    ::setenv("GEMINI_CLI_HOME", (home / "g").c_str(), 1);
    auto env = agent_integrations::real_env;
    // This variable names the parent folder, so ".gemini" is added to it, whereas COPILOT_HOME
    // above is the tool's folder itself.
    EXPECT_EQ(agent_integrations::gemini_dir(home.string(), env), home / "g" / ".gemini");
}

TEST_F(Hooks, OpencodeAndPiAreRegistered) {
    mkdir(".pi/agent");
    mkdir(".config/opencode");
    put(".config/opencode/cli.json", "{\n  // mine\n  \"plugins\": [\"other\"]\n}");
    EXPECT_EQ(install_errors(), std::vector<std::string>{});
    EXPECT_EQ(read(".pi/agent/extensions/quillmark-session.ts"), integration_scripts::pi_extension());
    EXPECT_EQ(read(".config/opencode/quillmark-session.js"), integration_scripts::opencode_plugin());
    EXPECT_EQ(read(".config/opencode/quillmark-session/tui.js").size(), 51u);
    // Neither tui.json nor tui.jsonc existed, so the second is created with the plugin as its one
    // entry.
    EXPECT_EQ(read(".config/opencode/tui.jsonc"), "{\n  \"plugin\": [\"./quillmark-session.js\"]}");
    // The new entry goes in front of the user's, and the edit is made in the text, because parsing
    // and writing the file again would lose the comment.
    EXPECT_EQ(read(".config/opencode/cli.json"), "{\n  // mine\n  \"plugins\": [\"./quillmark-session\",\"other\"]\n}");

    put(".config/opencode/tui.json", "{}");
    EXPECT_EQ(install_errors(), std::vector<std::string>{});
    EXPECT_EQ(read(".config/opencode/tui.json"), "{\n  \"plugin\": [\"./quillmark-session.js\"]}");
    // Once a tui.json appears it gets the entry too, and the existing registration here is not
    // added a second time.
    EXPECT_EQ(read(".config/opencode/tui.jsonc"), "{\n  \"plugin\": [\"./quillmark-session.js\"]}");
}

// Entry files go through the one writer: a pipe, a link to nothing or a link out
// of the home folder is refused and stays as it was; nothing is written in its place.
TEST_F(Hooks, EntryFilesThatMustNotBeReplacedAreRefused) {
    testing_shell::TempDir outside;
    ASSERT_TRUE(files::replace(outside.path() / "x.json", "{}"));
    struct Case {
        std::string name;
        // Returns void because gtest's ASSERT macros need that; a failed one leaves only this
        // function, not the test.
        std::function<void(const fs::path&)> make;
        std::string error;
        fs::file_type kind;
    };
    const std::vector<Case> cases = {
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ": not a regular file",
         fs::file_type::fifo},
        {"link to nothing", [&](const fs::path& p) { fs::create_symlink(home / "gone.json", p); },
         " is a symbolic link to a file that does not exist", fs::file_type::symlink},
        {"link out of home", [&](const fs::path& p) { fs::create_symlink(outside.path() / "x.json", p); },
         " is a symbolic link to a file outside the home folder", fs::file_type::symlink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty home, since a pipe or link left by the one before would
        // make creating the next fail.
        fs::remove_all(home);
        const fs::path files[] = {mkdir(".claude") / "settings.json", mkdir(".codex") / "hooks.json"};
        for (const auto& file : files) c.make(file);
        auto errors = install_errors();
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0], files[0].string() + c.error);
        EXPECT_EQ(errors[1], files[1].string() + c.error);
        for (const auto& file : files) {
            // symlink_status looks at the link itself, not its target, so a link replaced by a
            // regular file would be noticed.
            EXPECT_EQ(fs::symlink_status(file).type(), c.kind);
            // replace_extension changes its object, hence the copy. A refused file must not leave
            // a backup behind either.
            EXPECT_FALSE(fs::exists(fs::path(file).replace_extension("quillmark-backup")));
        }
    }
    // Writing through the link would have changed this file outside the home, although the link
    // itself would look the same.
    EXPECT_EQ(files::read_all(outside.path() / "x.json").value(), "{}");
}

TEST_F(Hooks, TheMarkerStopsTheFirstTerminalsInstallation) {
    mkdir(".claude");
    ASSERT_TRUE(agent_cleanup::set_removed(home.string(), true).has_value());
    EXPECT_EQ(read(".fernwick/agent/agent-hooks-removed"), agent_cleanup::MARKER_TEXT);
    // The .claude folder is there to be filled, so the marker alone has to hold the installation
    // back.
    agent_integrations::install_once();
    EXPECT_FALSE(exists(".claude/hooks"));
}

}  // namespace integrations_agent_integrations_test
