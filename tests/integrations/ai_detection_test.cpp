/*
 * Checks how a login state is worked out for Codex, Gemini and Claude Code, from what their tools
 * print, the environment and settings files. Most tests write a fake tool, run
 * `ai_detection::detect` on its path and compare a one-line summary of the row. The smaller
 * readers behind the rows, which pick a status object or a selected login type out of loose text,
 * are tested directly. Later steps in a test build on the variables and files set before them, so
 * their order matters.
 */
#include "integrations/ai_detection.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "cli_fixture.hpp"
#include "integrations/ai_gemini.hpp"
#include "support/json.hpp"

namespace integrations_ai_detection_test {

namespace fs = std::filesystem;
using cli_fixture::Home;
using cli_fixture::script;
using cli_fixture::write;

namespace {

const std::string LOGIN_FOUND = "Existing login found. Verify access before using it.";
const std::string SIGN_IN = "Sign in with the official CLI using this configuration folder, then scan again.";
const std::string NO_ANSWER = "CLI did not answer. Check its binary path and installation, then scan again.";
const std::string NOT_UNDERSTOOD = "Could not check login. Check the binary path or update the CLI, then scan again.";
const std::string CODEX_CONFIG =
    "Codex could not read its configuration. Fix config.toml in this configuration folder, then scan again.";
const std::string CLAUDE_KEY = "API key found. Verification incurs Anthropic API charges and requires typed consent.";
const std::string CLAUDE_NEEDS_KEY =
    "Automatic integration requires ANTHROPIC_API_KEY, not a Free, Pro or Max login. Manual terminal use is unchanged.";

// A fake tool that checks its arguments, prints `text` and exits with `status`.
fs::path fake(const Home& h, const std::string& name, const std::string& args, const std::string& text, int status) {
    // Wrong arguments end in status 99 with nothing printed, so a changed command line shows up as
    // a wrong row. The texts sit inside single quotes in the script and so must not contain one.
    // The path depends only on the name: a second fake of the same name takes the place of the
    // first.
    return script(h.root() / "fakes" / name, "[ \"$*\" = '" + args + "' ] || exit 99\nprintf '%s\\n' '" + text +
                                                 "'\nexit " + std::to_string(status));
}

// Joins status, kind, message and login with " | ". A missing kind reads "null", a missing login
// "none" and a missing plan "-", so a subscription login without a plan ends in "- sub".
std::string summary(const ai_detection::AiService& s) {
    std::string login = s.login ? (s.login->plan.value_or("-") + (s.login->subscription ? " sub" : " key")) : "none";
    return s.state.status + " | " + s.state.auth_kind.value_or("null") + " | " + s.state.message + " | " + login;
}

}  // namespace

TEST(AiDetection, CodexRowsFromItsStatusCommand) {
    Home h;
    struct Case {
        std::string printed;
        int status;
        std::string expected;
    };
    // Text and exit status are read together. "Logged in using ChatGPT" with status 0 is a login,
    // but with status 1 it is not understood. Upper case is accepted, and "Not logged in" must not
    // match as a login although it contains the same words.
    const Case cases[] = {
        {"LOGGED IN USING ChatGPT", 0, "session-detected | subscription | " + LOGIN_FOUND + " | - sub"},
        {"Logged in using an API key - sk-proj-***", 0,
         "session-detected | api-or-custom | " + LOGIN_FOUND + " | - key"},
        {"API key configured - sk-***", 0, "session-detected | api-or-custom | " + LOGIN_FOUND + " | - key"},
        {"Not logged in", 1, "signed-out | null | " + SIGN_IN + " | none"},
        {"Error loading configuration: config.toml:3", 1, "check-failed | null | " + CODEX_CONFIG + " | none"},
        {"Logged in using ChatGPT", 1, "check-failed | null | " + NOT_UNDERSTOOD + " | none"},
    };
    for (const auto& c : cases) {
        const fs::path tool = fake(h, "codex", "login status", c.printed, c.status);
        auto service = ai_detection::detect("codex", AiRuntime{tool.string(), ""});
        EXPECT_EQ(summary(service), c.expected) << c.printed;
        EXPECT_EQ(service.cli_path, tool.string());
    }
}

TEST(AiDetection, NotInstalledAndUnresolvableRowsStartNothing) {
    Home h;
    // With no path typed the row still names the default folder, even though that folder does not
    // exist yet.
    auto service = ai_detection::detect("codex", AiRuntime{});
    EXPECT_EQ(summary(service),
              "not-installed | null | CLI not found. Set its binary path or install the official CLI. | none");
    EXPECT_FALSE(service.local_setup);
    EXPECT_EQ(service.home_path, (h.home() / ".codex").string());

    // Only the folder is added, and still no tool. That alone turns `local_setup` on and changes
    // the advice in the message.
    fs::create_directories(h.home() / ".codex");
    service = ai_detection::detect("codex", AiRuntime{});
    EXPECT_EQ(
        service.state.message,
        "Local setup found, but no runnable CLI. Set its binary path; a desktop login alone cannot be verified here.");
    EXPECT_TRUE(service.local_setup);

    // Both fields are unusable here. The message is about the binary path, and the relative folder
    // shows only as an empty `home_path`.
    service = ai_detection::detect("codex", AiRuntime{"codex --help", "relative"});
    EXPECT_EQ(summary(service),
              "check-failed | null | Use an executable path or command name, not a shell command or arguments. | none");
    EXPECT_EQ(service.home_path, "");
    // Compares the exact text, so the order of the members and the nulls are fixed too. The typed
    // runtime comes back unchanged, while `cliPath` and `homePath` hold what was resolved.
    EXPECT_EQ(
        json::text(service),
        R"({"id":"codex","name":"Codex","cliPath":null,"homePath":"","localSetup":false,"status":"check-failed",)"
        R"("authKind":null,"message":"Use an executable path or command name, not a shell command or arguments.",)"
        R"("login":null,"runtime":{"binaryPath":"codex --help","homePath":"relative"}})");
}

TEST(AiDetection, GeminiAnswersThenItsSettingsDecide) {
    Home h;
    const fs::path folder = h.home() / ".gemini";
    // This fake answers only `--version`, which says nothing about a login. The state therefore
    // has to come from the environment and the settings file.
    const fs::path tool = fake(h, "gemini", "--version", "0.9.0", 0);
    AiRuntime runtime{tool.string(), ""};
    EXPECT_EQ(summary(ai_detection::detect("gemini", runtime)), "signed-out | null | " + SIGN_IN + " | none");

    ::setenv("GEMINI_API_KEY", "k", 1);
    EXPECT_EQ(summary(ai_detection::detect("gemini", runtime)),
              "session-detected | api-or-custom | " + LOGIN_FOUND + " | - key");
    // The commented line names the key login and must be ignored. The real setting,
    // "oauth-personal", then wins over GEMINI_API_KEY, which is still set.
    write(folder / "settings.json",
          "{\n  // \"selectedType\": \"gemini-api-key\"\n  \"security\": {\"auth\": {\"selectedType\": "
          "\"oauth-personal\"}}\n}");
    EXPECT_EQ(summary(ai_detection::detect("gemini", runtime)),
              "session-detected | subscription | " + LOGIN_FOUND + " | - sub");

    // Replaces the working tool. The settings and the key are still there, but a tool that fails
    // its version call ends the check before they count.
    const fs::path failing = fake(h, "gemini", "--version", "boom", 2);
    EXPECT_EQ(summary(ai_detection::detect("gemini", AiRuntime{failing.string(), ""})),
              "check-failed | null | " + NO_ANSWER + " | none");
}

TEST(AiDetection, ClaudeDependsOnTheApiKeyAndShowsTheLogin) {
    Home h;
    // Neither the heading nor the first object, which has no `loggedIn`, may be taken as the
    // status. The reader has to go on to the second object.
    const fs::path tool = fake(
        h, "claude", "auth status --json",
        "Status:\n{\"x\": 1}\n{\"loggedIn\": true, \"authMethod\": \"claude.ai\", \"subscriptionType\": \"max\"}", 0);
    AiRuntime runtime{tool.string(), ""};
    // Without a key the service cannot be used, yet the "max" login is still shown beside it.
    EXPECT_EQ(summary(ai_detection::detect("claude", runtime)),
              "api-key-required | null | " + CLAUDE_NEEDS_KEY + " | max sub");
    ::setenv("ANTHROPIC_API_KEY", "   ", 1);
    EXPECT_EQ(ai_detection::detect("claude", runtime).state.status, "api-key-required");
    ::setenv("ANTHROPIC_API_KEY", "sk-ant", 1);
    EXPECT_EQ(summary(ai_detection::detect("claude", runtime)),
              "session-detected | api-or-custom | " + CLAUDE_KEY + " | max sub");

    // Exit status 1 discards the login although the text says `true`. The state stays, since it
    // rests on the key.
    const fs::path broken = fake(h, "claude", "auth status --json", "{\"loggedIn\": true}", 1);
    EXPECT_EQ(summary(ai_detection::detect("claude", AiRuntime{broken.string(), ""})),
              "session-detected | api-or-custom | " + CLAUDE_KEY + " | none");
}

TEST(AiDetection, ClaudeStatusAndSubscriptionReading) {
    EXPECT_EQ(ai_detection::claude_status("no json {here"), std::nullopt);
    // The object that directly holds `loggedIn` is returned, not the one around it, and the text
    // after it does no harm.
    EXPECT_EQ(ai_detection::claude_status("{\"a\":{\"loggedIn\":false}} tail"), (nlohmann::json{{"loggedIn", false}}));
    // The first object with the member wins even when its value is null; the later `true` is not
    // considered. In the expected value, `{1}` builds an array with one element.
    EXPECT_EQ(ai_detection::claude_status("x {\"loggedIn\":null,\"b\":[1]} {\"loggedIn\":true}"),
              (nlohmann::json{{"loggedIn", nullptr}, {"b", {1}}}));

    Home h;
    auto method = [](const char* value) { return ai_detection::claude_subscription({{"authMethod", value}}); };
    EXPECT_TRUE(method("claude.ai"));
    EXPECT_TRUE(method("oauth_token"));
    EXPECT_FALSE(method("api_key"));
    // A method that is not a string is simply no subscription, and does not throw.
    EXPECT_FALSE(ai_detection::claude_subscription({{"authMethod", 1}}));
    ::setenv("ANTHROPIC_BASE_URL", "", 1);
    // An empty base URL counts as unset. Once it has a value, as in the step after this,
    // "oauth_token" no longer means a subscription.
    EXPECT_TRUE(method("oauth_token"));
    ::setenv("ANTHROPIC_BASE_URL", "http://127.0.0.1:1", 1);
    EXPECT_FALSE(method("oauth_token"));
}

TEST(AiGemini, SelectedAuthIsATextSearch) {
    struct Case {
        std::string settings;
        std::optional<std::string> expected;
    };
    // The settings are searched as text, so the second row is read although its JSON is broken. A
    // match in a comment line is passed over, and a number under one name lets the search go on to
    // the other. An empty string is a value of its own, unlike nullopt, and a string that never
    // closes gives nothing.
    const Case cases[] = {
        {R"({"selectedType": "oauth-personal"})", "oauth-personal"},
        {"{ \"a\": { \"selectedType\" :\n \"vertex-ai\" } , broken", "vertex-ai"},
        {"  // \"selectedType\": \"x\"\n{}", std::nullopt},
        {R"({"selectedType": 5, "selectedAuthType": "gemini-api-key"})", "gemini-api-key"},
        {R"({"selectedType": ""})", ""},
        {R"({"selectedType": "open)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ai_gemini::selected_auth(c.settings), c.expected) << c.settings;

    Home h;
    ::setenv("GOOGLE_GENAI_USE_GCA", "TRUE", 1);
    // Only lower-case "true" switches this login on.
    EXPECT_EQ(ai_gemini::read_auth_status(h.home()).status, "signed-out");
    ::setenv("GOOGLE_GENAI_USE_GCA", "true", 1);
    EXPECT_EQ(ai_gemini::read_auth_status(h.home()).auth_kind, "subscription");
    // The variable is still "true" here, so an empty type in the file overrides it and turns the
    // subscription into "api-or-custom".
    write(h.home() / "settings.json", R"({"selectedType": ""})");
    EXPECT_EQ(ai_gemini::read_auth_status(h.home()).auth_kind, "api-or-custom");
}

// The one test that waits for a full bound: a status command that never answers.
TEST(AiDetection, AHangingStatusCommandEndsAtTwelveSecondsWithItsGroup) {
    Home h("/usr/bin:/bin");
    const fs::path pids = h.root() / "pids";
    // Records the background sleep and then the shell itself, so both can be looked for after the
    // limit.
    const fs::path tool = script(h.root() / "codex", "sleep 100 & echo $! > '" + pids.string() + "'; echo $$ >> '" +
                                                         pids.string() + "'; sleep 100");
    auto started = std::chrono::steady_clock::now();
    auto service = ai_detection::detect("codex", AiRuntime{tool.string(), ""});
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(summary(service), "check-failed | null | " + NO_ANSWER + " | none");
    // The lower bound shows that the full limit was waited out and the tool did not just fail
    // early. The upper one leaves room for a slow machine but stays far below the script's 100
    // seconds.
    EXPECT_GE(took, std::chrono::seconds(12));
    EXPECT_LT(took, std::chrono::seconds(20));
    std::ifstream list(pids);
    int count = 0;
    for (pid_t pid; list >> pid; ++count) EXPECT_TRUE(cli_fixture::ends(pid)) << pid;
    // Guards against an empty or half-written list, which the loop above would accept.
    EXPECT_EQ(count, 2);
}

}  // namespace integrations_ai_detection_test
