/*
 * Drives `ai_cli::request` from end to end against fake command line tools that log their
 * arguments, input, folder and environment. Each test installs a fake that prints a chosen reply,
 * makes a request, compares the answer or error text, and then reads the logs to see how the tool
 * was started. Workspaces are created below a TMPDIR owned by the test, so an empty folder
 * afterwards shows that they were removed. The process environment is shared state that the tests
 * set directly, and it must be in place before the request that depends on it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "cli_fixture.hpp"
#include "fake_agents.hpp"
#include "integrations/ai_cli.hpp"
#include "integrations/ai_integrations.hpp"
#include "integrations/cli_paths.hpp"

namespace integrations_ai_cli_request_test {

namespace fs = std::filesystem;
using cli_fixture::Home;
using fake_agents::logged;

namespace {

const std::string EMPTY_OR_OVERSIZED = "CLI returned an empty or oversized draft. Try again.";
const std::string REQUEST_FAILED =
    "CLI request failed. Check your session, CLI version and quota in Settings → AI providers.";
const std::string CONSENT(ai_integrations::CONSENT_REQUIRED);
const std::string NEEDS_KEY =
    "Automatic Claude integration requires ANTHROPIC_API_KEY. Claude Free, Pro and Max logins cannot be used here; "
    "manual terminal use is unchanged.";

// A home whose tools reach the system's programs; TMPDIR is a folder of the test.
struct RequestHome : Home {
    // The system folders let the fake scripts find programs such as `sleep` and `touch`. The
    // folder is made before TMPDIR names it, because a request does not create a missing one.
    RequestHome() : Home("/usr/bin:/bin") {
        fs::create_directories(tmp());
        ::setenv("TMPDIR", tmp().c_str(), 1);
    }
    fs::path tmp() const { return root() / "tmp"; }
    // `is_empty` throws when the folder does not exist, so this relies on the constructor having
    // made it.
    bool workspaces_gone() const { return fs::is_empty(tmp()); }
};

// Folds success and failure into one string, so that a single comparison shows the whole result
// when it fails. The prefix keeps an error apart from a reply with the same words.
std::string outcome(const Result<std::string>& reply) { return reply ? *reply : "error: " + reply.error(); }

// Builds the form in which the fakes log arguments, one per line. An empty item still adds its
// newline, so an empty argument shows up as a blank line and cannot be lost unnoticed.
std::string lines(std::initializer_list<std::string_view> items) {
    std::string out;
    for (auto item : items) out.append(item).push_back('\n');
    return out;
}

// Cuts at the first '=', so "A=b=c" gives "A". Lines without one, such as the rest of a value that
// spans lines, are skipped.
std::set<std::string> names(const std::string& env) {
    std::set<std::string> out;
    std::istringstream in(env);
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) out.insert(line.substr(0, eq));
    return out;
}

}  // namespace

TEST(AiCliRequest, CodexRunsIsolatedAndAnswersItsLastMessage) {
    RequestHome h;
    ::setenv("QUILLMARK_SESSION_REPORT", "/terminal/report.json", 1);
    ::setenv("QM_INHERITED", "yes", 1);
    // An unfinished JSON line: each use appends the message text and then closes the string and
    // both objects with `"}}`.
    const std::string item = R"({"type":"item.completed","item":{"type":"agent_message","text":")";
    // The reply mixes an unrelated event, a line that is not JSON, a message ended by CRLF and a
    // reasoning item, before the message that counts. None of these may stop the reading or be
    // taken as the answer.
    fake_agents::install(h, "codex", fake_agents::CODEX_SIGNED_IN,
                         fake_agents::reply("{\"type\":\"thread.started\"}\nnot json\n" + item + "first\"}}\r\n" +
                                            R"({"type":"item.completed","item":{"type":"reasoning","text":"no"}})"
                                            "\n" +
                                            item + "  feat: second\\n\"}}"));

    // The later of the two agent messages wins, and it is trimmed: "  feat: second\n" becomes
    // "feat: second".
    EXPECT_EQ(outcome(ai_cli::request("codex", {}, "Write a message.", std::nullopt)), "feat: second");
    // The list is compared whole and in order, so adding, dropping or moving a flag fails here.
    // The prompt is not among the arguments; the closing "-" stands in its place and the text
    // arrives on standard input.
    EXPECT_EQ(logged(h, "codex", "argv"), lines({"exec",
                                                 "--json",
                                                 "--ephemeral",
                                                 "--ignore-user-config",
                                                 "--ignore-rules",
                                                 "--skip-git-repo-check",
                                                 "--sandbox",
                                                 "read-only",
                                                 "-c",
                                                 "approval_policy=\"never\"",
                                                 "-c",
                                                 "features.shell_tool=false",
                                                 "-c",
                                                 "features.unified_exec=false",
                                                 "-c",
                                                 "features.hooks=false",
                                                 "-c",
                                                 "features.multi_agent=false",
                                                 "-c",
                                                 "features.apps=false",
                                                 "-c",
                                                 "features.remote_plugin=false",
                                                 "-c",
                                                 "notify=[]",
                                                 "-c",
                                                 "web_search=\"disabled\"",
                                                 "-c",
                                                 "project_doc_max_bytes=0",
                                                 "-"}));
    EXPECT_EQ(logged(h, "codex", "stdin"), "Write a message.");
    const std::string cwd = logged(h, "codex", "cwd");
    EXPECT_TRUE(cwd.starts_with((h.tmp() / "quillmark-ai-").string())) << cwd;
    // Fixes the length of the logged folder: after the prefix come exactly 37 more characters, the
    // last allowed for by the `+ 1`.
    EXPECT_EQ(cwd.size(), (h.tmp() / "quillmark-ai-").string().size() + 36 + 1);
    // The log proves the workspace existed during the run, so an empty folder now means it was
    // removed afterwards.
    EXPECT_TRUE(h.workspaces_gone());
    // Codex inherits the caller's environment apart from the session report variable, which is
    // held back. Claude Code, tested below, gets an allowed list instead.
    const auto env = names(logged(h, "codex", "env"));
    EXPECT_TRUE(env.count("QM_INHERITED"));
    EXPECT_FALSE(env.count("QUILLMARK_SESSION_REPORT"));
    EXPECT_FALSE(env.count("CODEX_HOME"));  // no folder typed

    struct Case {
        std::string body;
        std::string expected;
    };
    // The length limit is tested on both sides: 4000 characters pass and 4001 are refused. The
    // last two rows both fail with exit status 1, but only the tool's reply text leads to the
    // usage limit message. The words "usage limit" on standard error give the general failure.
    const Case cases[] = {
        {fake_agents::reply("{\"type\":\"turn.completed\"}"), "error: " + EMPTY_OR_OVERSIZED},
        {fake_agents::reply(item + std::string(4000, 'x') + "\"}}"), std::string(4000, 'x')},
        {fake_agents::reply(item + std::string(4001, 'x') + "\"}}"), "error: " + EMPTY_OR_OVERSIZED},
        {fake_agents::reply("ERROR: You've hit your Usage Limit.", 1),
         "error: Codex usage limit reached. Check ChatGPT → Settings → Usage, wait for the reset or choose another "
         "provider in AI providers."},
        {"echo 'usage limit' >&2; exit 1", "error: " + REQUEST_FAILED},
    };
    for (const auto& c : cases) {
        fake_agents::install(h, "codex", fake_agents::CODEX_SIGNED_IN, c.body);
        EXPECT_EQ(outcome(ai_cli::request("codex", {}, "p", std::nullopt)), c.expected) << c.body;
    }
    EXPECT_TRUE(h.workspaces_gone());

    const fs::path typed = h.root() / "codex-home";
    fs::create_directories(typed);
    // The fake from the last case is still installed and exits with 1, so the request fails. It
    // logs its environment all the same, and that is what the next line reads.
    EXPECT_EQ(outcome(ai_cli::request("codex", {"", typed.string()}, "p", std::nullopt)), "error: " + REQUEST_FAILED);
    EXPECT_TRUE(logged(h, "codex", "env").find("CODEX_HOME=" + typed.string() + "\n") != std::string::npos);
}

TEST(AiCliRequest, ClaudeNeedsConsentAndTheKeyAndSeesOnlyTheAllowedEnvironment) {
    RequestHome h;
    fake_agents::install(h, "claude", fake_agents::CLAUDE_SIGNED_IN,
                         fake_agents::reply(R"({"type":"result","is_error":false,"result":"\n QUILLMARK_OK \n"})"));

    // Consent is checked before anything runs, then the key.
    struct Refusal {
        std::optional<std::string_view> acknowledgement;
        std::string settings;  // "" for no file
        std::string expected;
    };
    // The first three rows show that the typed phrase must match exactly, in case and without a
    // trailing space. The next two have stored consent that does not hold, once for a runtime with
    // another binary path and once for another version. Broken JSON is reported as such and not as
    // missing consent. The last two pass the consent check, by phrase and by stored consent, and
    // so reach the missing key.
    const Refusal refusals[] = {
        {"i understand", "", CONSENT},
        {"I understand ", "", CONSENT},
        {std::nullopt, "", CONSENT},
        {std::nullopt,
         R"({"setupComplete": true, "claudeApiConsent": {"version": 1, "runtime": {"binaryPath": "claude"}}})",
         CONSENT},
        {std::nullopt, R"({"setupComplete": true, "claudeApiConsent": {"version": 2, "runtime": {}}})", CONSENT},
        {std::nullopt, "{", "Invalid integrations config. Fix it before saving."},
        {"I understand", "", NEEDS_KEY},
        {std::nullopt, R"({"setupComplete": true, "claudeApiConsent": {"version": 1, "runtime": {}}})", NEEDS_KEY},
    };
    for (const auto& r : refusals) {
        // Clears the file of the row before, so that empty settings really mean no file. Removing
        // a file that is not there is no error.
        fs::remove(ai_integrations::config_path());
        if (!r.settings.empty()) cli_fixture::write(ai_integrations::config_path(), r.settings);
        EXPECT_EQ(outcome(ai_cli::request("claude", {}, "p", r.acknowledgement)), "error: " + r.expected) << r.settings;
    }
    // No log exists, so none of the refusals above started the tool.
    EXPECT_EQ(logged(h, "claude", "argv"), "<missing>");
    ::setenv("ANTHROPIC_API_KEY", "   ", 1);
    // A key made of spaces counts as no key.
    EXPECT_EQ(outcome(ai_cli::request("claude", {}, "p", "I understand")), "error: " + NEEDS_KEY);

    ::setenv("ANTHROPIC_API_KEY", " sk-test ", 1);
    ::setenv("QM_SECRET", "must not leak", 1);
    ::setenv("QUILLMARK_SESSION_REPORT", "/terminal/report.json", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    const fs::path config = h.root() / "claude-config";
    fs::create_directories(config);
    // The result in the fake's reply has line breaks and spaces around it, which are trimmed from
    // the answer.
    EXPECT_EQ(outcome(ai_cli::request("claude", {"", config.string()}, "Say it.", "I understand")), "QUILLMARK_OK");
    // The empty strings after `--tools` and `--setting-sources` are arguments of their own.
    // Dropping one would make the next flag its value, and the blank lines in the log guard
    // against that.
    EXPECT_EQ(logged(h, "claude", "argv"),
              lines({"--bare", "--print", "--output-format", "json", "--tools", "", "--strict-mcp-config",
                     "--mcp-config", R"({"mcpServers":{}})", "--setting-sources", "", "--settings",
                     R"({"disableAllHooks":true})", "--disable-slash-commands", "--no-session-persistence"}));
    EXPECT_EQ(logged(h, "claude", "stdin"), "Say it.");
    const std::string env = logged(h, "claude", "env");
    // The full list of names that may reach Claude Code. QM_SECRET and the session report variable
    // were set above and are absent here, so either one would fail the loop below. A variable
    // newly passed to the tool has to be added here too.
    std::set<std::string> allowed = {"SystemRoot",
                                     "WINDIR",
                                     "COMSPEC",
                                     "PATH",
                                     "PATHEXT",
                                     "TEMP",
                                     "TMP",
                                     "TMPDIR",
                                     "HOME",
                                     "USERPROFILE",
                                     "APPDATA",
                                     "LOCALAPPDATA",
                                     "PROGRAMFILES",
                                     "PROGRAMFILES(X86)",
                                     "HTTPS_PROXY",
                                     "HTTP_PROXY",
                                     "ALL_PROXY",
                                     "NO_PROXY",
                                     "https_proxy",
                                     "http_proxy",
                                     "no_proxy",
                                     "SSL_CERT_FILE",
                                     "SSL_CERT_DIR",
                                     "NODE_EXTRA_CA_CERTS",
                                     "ANTHROPIC_API_KEY",
                                     "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC",
                                     "CLAUDE_CONFIG_DIR",
                                     "PWD",
                                     "OLDPWD",
                                     "SHLVL",
                                     "_"};  // the last four: what the shell sets itself
    // Checks only that nothing extra got through; an allowed name may be missing. The next loop
    // checks the names that must be present.
    for (const auto& name : names(env)) EXPECT_TRUE(allowed.count(name)) << name << " reached Claude Code";
    // Each entry ends in a newline, so the whole value is compared and not just its start. The key
    // keeps its outer spaces: trimming serves only to decide whether it is blank.
    for (const std::string& line :
         std::vector<std::string>{"ANTHROPIC_API_KEY= sk-test \n", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1\n",
                                  "HTTPS_PROXY=http://127.0.0.1:9\n", "CLAUDE_CONFIG_DIR=" + config.string() + "\n",
                                  "PATH=" + cli_paths::search_path() + "\n", "HOME=" + h.home().string() + "\n"})
        EXPECT_NE(env.find(line), std::string::npos) << line;

    // Without an acknowledgement, the stored consent must be for this very runtime.
    cli_fixture::write(ai_integrations::config_path(),
                       R"({"setupComplete": true, "claudeApiConsent": {"version": 1, "runtime": {"homePath": ")" +
                           config.string() + R"("}}, "runtimes": {"claude": {"homePath": ")" + config.string() +
                           R"("}}})");
    // The stored consent names the same folder as this request, so no typed phrase is needed.
    EXPECT_EQ(outcome(ai_cli::request("claude", {"", config.string()}, "p", std::nullopt)), "QUILLMARK_OK");
    // One trailing slash makes it a different runtime, although both spellings lead to the same
    // folder. The consent then no longer applies.
    EXPECT_EQ(outcome(ai_cli::request("claude", {"", config.string() + "/"}, "p", std::nullopt)), "error: " + CONSENT);

    struct Case {
        std::string body;
        std::string expected;
    };
    // A missing `is_error` is treated like a true one, so only an explicit false is a success. A
    // result that is not a string counts as an empty draft. In the last row the reply itself is
    // valid, but exit status 2 decides and the request fails.
    const Case cases[] = {
        {fake_agents::reply("Error: not json"), "error: Unsupported Claude Code response. Update the CLI."},
        {fake_agents::reply(R"({"is_error":true,"result":"QUILLMARK_OK"})"),
         "error: Claude Code could not complete the request. Check your session and quota."},
        {fake_agents::reply(R"({"result":"QUILLMARK_OK"})"),
         "error: Claude Code could not complete the request. Check your session and quota."},
        {fake_agents::reply(R"({"is_error":false,"result":42})"), "error: " + EMPTY_OR_OVERSIZED},
        {fake_agents::reply(R"({"is_error":false,"result":"ok"})", 2), "error: " + REQUEST_FAILED},
    };
    for (const auto& c : cases) {
        fake_agents::install(h, "claude", fake_agents::CLAUDE_SIGNED_IN, c.body);
        // The typed phrase is needed because the consent stored above is for a runtime with a
        // config folder, and this one has none.
        EXPECT_EQ(outcome(ai_cli::request("claude", {}, "p", "I understand")), c.expected) << c.body;
    }
    EXPECT_TRUE(h.workspaces_gone());
}

TEST(AiCliRequest, GeminiRunsUnderItsPolicy) {
    RequestHome h;
    // The line before the JSON must be skipped, and the extra "stats" member must not matter.
    fake_agents::install(
        h, "gemini", "0.9.0",
        fake_agents::reply("Loaded cached credentials.\n{\"response\": \"QUILLMARK_OK\", \"stats\": {}}"));
    EXPECT_EQ(outcome(ai_cli::request("gemini", {}, "p", std::nullopt)), "QUILLMARK_OK");
    const fs::path policy = h.home() / ".fernwick/agent/gemini/draft-policy.toml";
    // The arguments switch off extensions and name a single MCP server to allow. The policy path
    // is absolute and lies below the test's home, outside the workspace that is removed
    // afterwards.
    EXPECT_EQ(logged(h, "gemini", "argv"),
              lines({"--output-format", "json", "--approval-mode", "default", "--skip-trust", "--extensions", "none",
                     "--allowed-mcp-server-names", "quillmark-no-mcp", "--admin-policy", policy.string()}));
    const std::string env = logged(h, "gemini", "env");
    EXPECT_NE(env.find("GEMINI_CLI_HOME=" + h.home().string() + "\n"), std::string::npos);
    // The expectation depends on the machine: where a system-wide Gemini settings file exists, the
    // variable is not checked. Without the guard the test could fail on such a machine.
    if (!fs::exists("/etc/gemini-cli/settings.json")) {
        EXPECT_NE(
            env.find("GEMINI_CLI_SYSTEM_SETTINGS_PATH=" + (policy.parent_path() / "system-settings.json").string()),
            std::string::npos);
    }

    // For Gemini the quota error is recognised on standard error, where Codex's words above were
    // not.
    fake_agents::install(h, "gemini", "0.9.0", "echo 'Error: RESOURCE_EXHAUSTED' >&2; exit 1");
    EXPECT_EQ(outcome(ai_cli::request("gemini", {}, "p", std::nullopt)),
              "error: Gemini usage limit reached. Wait for your quota to reset, check your Google AI plan or choose "
              "another provider in AI providers.");
    // A well-formed reply that holds an error object instead of a response is a failure, and its
    // own message "denied" is not passed on.
    fake_agents::install(h, "gemini", "0.9.0", fake_agents::reply("{\"error\": {\"message\": \"denied\"}}"));
    EXPECT_EQ(outcome(ai_cli::request("gemini", {}, "p", std::nullopt)),
              "error: Gemini CLI request failed. Check your login, CLI version and quota in Settings → AI providers.");
    EXPECT_TRUE(h.workspaces_gone());
}

TEST(AiCliRequest, AHangingToolEndsWithItsWholeGroupAndNoKillProgram) {
    RequestHome h;
    const fs::path marker = h.root() / "fake-kill-ran";
    cli_fixture::script(h.bin() / "kill", "touch '" + marker.string() + "'");
    const fs::path pids = h.root() / "pids";
    // Writes two process ids, first that of the background sleep and then the shell's own, and
    // then hangs. This gives the request a child and a grandchild to end.
    fake_agents::install(h, "codex", fake_agents::CODEX_SIGNED_IN,
                         "sleep 60 & echo $! > '" + pids.string() + "'\necho $$ >> '" + pids.string() + "'\nsleep 60");
    // The limit leaves the script time to reach its last line on a loaded machine.
    EXPECT_EQ(outcome(ai_cli::request("codex", {}, "p", std::nullopt, std::chrono::seconds(5))),
              "error: CLI timed out. Try again in Settings → AI providers.");
    std::ifstream list(pids);
    int count = 0;
    // Reading stops at the end of the file, and each id found must belong to a process that ends.
    for (pid_t pid; list >> pid; ++count) EXPECT_TRUE(cli_fixture::ends(pid)) << pid;
    // Without the count, an empty file would pass the loop unseen. Two ids show that the script
    // got past both writes before the limit struck.
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(h.workspaces_gone());
}

// Each refusal has its own message, which tells which check stopped the request. The order of the
// setup matters: the first call needs a home without a codex tool, and the later ones need the
// tool installed so that they get as far as the workspace and the folder check.
TEST(AiCliRequest, RefusesWhatCannotRun) {
    RequestHome h;
    EXPECT_EQ(outcome(ai_cli::request("codex", {}, "p", std::nullopt)),
              "error: CLI not found. Open Settings → AI providers.");
    EXPECT_EQ(outcome(ai_cli::request("cursor", {}, "p", std::nullopt)), "error: Unknown AI integration.");
    // A relative path with a slash is neither a bare command name nor an absolute path, and gets
    // the same answer as a command with arguments.
    EXPECT_EQ(outcome(ai_cli::request("codex", {"./codex", ""}, "p", std::nullopt)),
              "error: Use an executable path or command name, not a shell command or arguments.");

    fake_agents::install(h, "codex", fake_agents::CODEX_SIGNED_IN, fake_agents::reply("{}"));
    ::setenv("TMPDIR", (h.root() / "missing").c_str(), 1);
    // A TMPDIR that does not exist is reported and not created. It is set back right after, so
    // that the next refusal can only come from the relative configuration folder.
    EXPECT_EQ(outcome(ai_cli::request("codex", {}, "p", std::nullopt)),
              "error: Could not create a temporary CLI workspace.");
    ::setenv("TMPDIR", h.tmp().c_str(), 1);
    EXPECT_EQ(outcome(ai_cli::request("codex", {"", "relative/home"}, "p", std::nullopt)),
              "error: Use an absolute path or ~/ for the configuration folder.");
    // The refused requests have left no folder behind either.
    EXPECT_TRUE(h.workspaces_gone());
}

}  // namespace integrations_ai_cli_request_test
