/*
 * Covers how a typed program and configuration folder become paths and a child's environment.
 * absolute() expands the home shorthand, config_home() picks the folder for a provider, apply()
 * puts it into a command's environment, and resolve() finds the program. validate() normalises the
 * two texts in place before they are stored. The path tests flatten a result into one string
 * through outcome(), so paths and errors fit in the same tables.
 */
#include "integrations/ai_runtime.hpp"

#include <gtest/gtest.h>

#include "cli_fixture.hpp"
#include "integrations/ai_gemini.hpp"
#include "support/json.hpp"

namespace integrations_ai_runtime_test {

namespace fs = std::filesystem;
using cli_fixture::Home;
using cli_fixture::script;
using cli_fixture::write;

namespace {

const std::string ABSOLUTE_ONLY = "Use an absolute path or ~/ for the configuration folder.";

std::string outcome(const Result<fs::path>& r) { return r ? r->string() : "error: " + r.error(); }

// Tells three cases apart: an error, a path, and success without a program, shown as "none".
std::string outcome(const Result<std::optional<fs::path>>& r) {
    if (!r) return "error: " + r.error();
    return *r ? (*r)->string() : "none";
}

}  // namespace

TEST(AiRuntime, AbsoluteExpandsTheAgentHome) {
    Home h;
    const std::string home = h.home().string();
    EXPECT_EQ(outcome(ai_runtime::absolute("~")), home);
    EXPECT_EQ(outcome(ai_runtime::absolute("~/x/y")), home + "/x/y");
    // A backslash after the tilde is taken as a separator and comes out as a slash.
    EXPECT_EQ(outcome(ai_runtime::absolute("~\\x")), home + "/x");
    EXPECT_EQ(outcome(ai_runtime::absolute("/data")), "/data");
    EXPECT_EQ(outcome(ai_runtime::absolute("data")), "error: " + ABSOLUTE_ONLY);
    // The tilde counts only when alone or before a separator, so a name attached to it is refused
    // like a relative path.
    EXPECT_EQ(outcome(ai_runtime::absolute("~x")), "error: " + ABSOLUTE_ONLY);
    ::unsetenv("HOME");
    // Without HOME there is nothing to expand the tilde to, and the error is the one for relative
    // paths.
    EXPECT_EQ(outcome(ai_runtime::absolute("~/x")), "error: " + ABSOLUTE_ONLY);
}

TEST(AiRuntime, ConfigHomeAndChildEnvironmentPerProvider) {
    Home h;
    const std::string home = h.home().string();
    struct Case {
        std::string provider, home_path, variable, value, folder;
    };
    // A typed folder wins over the variable and is stripped of blanks and paired quotes. A
    // relative CODEX_HOME is passed on as it stands, while a relative GEMINI_CLI_HOME is ignored
    // in favour of the home. Gemini's value names the parent, so .gemini is appended unless the
    // typed path already ends in it.
    const Case cases[] = {
        {"codex", "", "", "", home + "/.codex"},
        {"codex", "", "CODEX_HOME", "relative/codex", "relative/codex"},
        {"codex", " '~/.codex-work' ", "CODEX_HOME", "/ignored", home + "/.codex-work"},
        {"claude", "", "CLAUDE_CONFIG_DIR", "/cfg/claude", "/cfg/claude"},
        {"claude", "", "", "", home + "/.claude"},
        {"other", "/x", "", "", "/x"},
        {"gemini", "/data/gem", "", "", "/data/gem/.gemini"},
        {"gemini", "/data/gem/.gemini", "", "", "/data/gem/.gemini"},
        {"gemini", "", "GEMINI_CLI_HOME", "/g", "/g/.gemini"},
        {"gemini", "", "GEMINI_CLI_HOME", "relative", home + "/.gemini"},
        {"codex", "relative", "", "", "error: " + ABSOLUTE_ONLY},
        {"codex", "'~/x", "", "", "error: Remove incomplete quotes around the path."},
    };
    for (const auto& c : cases) {
        // Clearing all three keeps a value from the previous case or from the machine out of this
        // one.
        for (const char* name : {"CODEX_HOME", "CLAUDE_CONFIG_DIR", "GEMINI_CLI_HOME"}) ::unsetenv(name);
        if (!c.variable.empty()) ::setenv(c.variable.c_str(), c.value.c_str(), 1);
        EXPECT_EQ(outcome(AiRuntime{"", c.home_path}.config_home(c.provider)), c.folder)
            << c.provider << " " << c.home_path;
    }

    ::setenv("CODEX_HOME", "relative/codex", 1);
    // One command is reused throughout, so each apply() also has to overwrite what an earlier one
    // set.
    child_process::Command command;
    ASSERT_TRUE(AiRuntime{}.apply(command, "codex"));  // no folder typed: the child's own default
    EXPECT_EQ(*command.env.get("CODEX_HOME"), "relative/codex");
    ASSERT_TRUE((AiRuntime{"", "~/work"}.apply(command, "codex")));
    EXPECT_EQ(*command.env.get("CODEX_HOME"), home + "/work");
    // The variable takes the parent folder, so /data/gem/.gemini and /data/gem lead to the same
    // value.
    ASSERT_TRUE((AiRuntime{"", "/data/gem/.gemini"}.apply(command, "gemini")));
    EXPECT_EQ(*command.env.get("GEMINI_CLI_HOME"), "/data/gem");
    ASSERT_TRUE((AiRuntime{"", "/data/gem"}.apply(command, "gemini")));
    EXPECT_EQ(*command.env.get("GEMINI_CLI_HOME"), "/data/gem");
    ASSERT_TRUE((AiRuntime{"", "/cfg"}.apply(command, "claude")));
    EXPECT_EQ(*command.env.get("CLAUDE_CONFIG_DIR"), "/cfg");
    EXPECT_EQ((AiRuntime{"", "rel"}.apply(command, "gemini")).error(), ABSOLUTE_ONLY);
    // With a trailing slash the path's filename() is empty, so a check of that name alone would
    // append a second .gemini.
    EXPECT_EQ(ai_gemini::config_folder("/a/.gemini/"), "/a/.gemini/");
}

TEST(AiRuntime, ResolveChecksTheTypedProgram) {
    Home h;
    const fs::path claude = script(h.bin() / "claude", "exit 0");
    write(h.root() / "plain", "not executable");
    write(h.home() / "bin/claude", "", fs::perms(0755));
    // The extension decides here: this file is no more executable than "plain", but the error
    // speaks of the launcher.
    write(h.root() / "tool.cmd", "nothing here");
    write(h.root() / "entry.js", "");
    struct Case {
        std::string provider, binary, expected;
    };
    const std::string shell_form = "error: Use an executable path or command name, not a shell command or arguments.";
    // Bare names are looked up on PATH, and absolute or ~/ paths are checked directly. Relative
    // paths, a lone tilde and text with arguments share one error. A folder counts as not found,
    // and an empty text for a tool that is not installed is success without a path.
    const Case cases[] = {
        {"claude", "claude", claude.string()},
        {"claude", " \"claude\" ", claude.string()},
        {"claude", "~/bin/claude", (h.home() / "bin/claude").string()},
        {"claude", "./claude", shell_form},
        {"claude", "claude --verbose", shell_form},
        {"claude", "~", shell_form},
        {"claude", "nothere", "error: CLI command not found on PATH. Use its full executable path."},
        {"claude", (h.root() / "missing").string(), "error: CLI executable not found at this path."},
        {"claude", h.root().string(), "error: CLI executable not found at this path."},
        {"claude", (h.root() / "plain").string(), "error: Selected file is not an executable CLI."},
        {"codex", (h.root() / "tool.cmd").string(),
         "error: Unsupported shell launcher. Select the CLI executable instead."},
        {"codex", (h.root() / "entry.js").string(), "error: Node.js is required for this CLI installation."},
        {"Codex", "claude", "error: Unknown AI integration."},
        {"gemini", "", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(AiRuntime{c.binary, ""}.resolve(c.provider)), c.expected) << c.provider << " " << c.binary;

    // With node available the same script path is accepted, although the file has no execute
    // permission.
    script(h.bin() / "node", "exit 0");
    EXPECT_EQ(outcome(AiRuntime{(h.root() / "entry.js").string(), ""}.resolve("codex")),
              (h.root() / "entry.js").string());
}

TEST(AiRuntime, ValidateStoresNormalisedTextsAndChecksATypedFolder) {
    Home h;
    AiRuntime empty;
    EXPECT_TRUE(empty.validate("claude"));  // nothing installed, nothing typed: accepted

    AiRuntime typed{"  ", " '~/.codex-work' "};
    // The call fails because the folder does not exist, but the object has already been
    // normalised, as the next comparison shows.
    EXPECT_EQ(typed.validate("codex").error(), "Configuration folder not found. Select the existing provider folder.");
    EXPECT_EQ(typed, (AiRuntime{"", "~/.codex-work"}));
    fs::create_directories(h.home() / ".codex-work");
    EXPECT_TRUE(typed.validate("codex"));
    EXPECT_EQ(typed.home_path, "~/.codex-work");

    // A line break inside the text is an error, whereas blanks around it are trimmed.
    AiRuntime bad{"a\nb", ""};
    EXPECT_EQ(bad.validate("codex").error(), "Paths must not contain NUL or line breaks.");
    EXPECT_EQ(json::text(AiRuntime{"/x", ""}), R"({"binaryPath":"/x","homePath":""})");
}

// Blanks and bytes that are not UTF-8 count as no key, while blanks around a real one do no harm.
TEST(ClaudeApi, KeyAvailableNeedsANonBlankKey) {
    Home h;
    EXPECT_FALSE(claude_api::key_available());
    ::setenv("ANTHROPIC_API_KEY", " \t ", 1);
    EXPECT_FALSE(claude_api::key_available());
    ::setenv("ANTHROPIC_API_KEY", "\xff", 1);
    EXPECT_FALSE(claude_api::key_available());
    ::setenv("ANTHROPIC_API_KEY", " sk-1 ", 1);
    EXPECT_TRUE(claude_api::key_available());
}

}  // namespace integrations_ai_runtime_test
