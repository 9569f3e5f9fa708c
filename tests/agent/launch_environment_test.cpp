// The launch check's argument grammar, and when commit-message proposals need the AI provider set
// up first, over real settings files in a temporary home.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent/agent_env.hpp"
#include "agent/launch_environment.hpp"
#include "temp_dir.hpp"

namespace agent_launch_environment_test {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Each row gives the words that must come first (`prefix`) and the whole argument list, and tells
// whether the pair is accepted. After the prefix only known options may follow, in any order and
// repeated, and "--sidecar" has to be among them. An option that takes a value consumes the next
// word, so {"--model", "--sidecar"} fails.
TEST(LaunchArguments, PrefixThenTheAgentsOptionsWithSidecar) {
    // Serves both as the required prefix and, in the last row, as the complete argument list: the
    // prefix matches there, but no "--sidecar" follows, so the list is refused.
    const Args node_prefix = {"--experimental-strip-types", "/a/cli.ts"};
    struct Row {
        const char* name;
        Args prefix;
        Args args;
        bool valid;
    } rows[] = {
        {"session", {}, {"--sidecar", "--session-id", "term-agent-1"}, true},
        {"sidecar alone", {}, {"--sidecar"}, true},
        {"empty value", {}, {"--sidecar", "--session-id", ""}, true},
        {"any order, repeated",
         {},
         {"--model", "m", "--codex", "--sidecar", "--gemini", "--scheduled", "--profile", "p", "--model", "",
          "--sidecar"},
         true},
        {"nothing", {}, {}, false},
        {"no sidecar", {}, {"--session-id", "s"}, false},
        {"value missing", {}, {"--sidecar", "--session-id"}, false},
        {"value like an option", {}, {"--sidecar", "--session-id", "-x"}, false},
        {"option as value", {}, {"--model", "--sidecar"}, false},
        {"unknown option", {}, {"--sidecar", "--verbose"}, false},
        {"stray word", {}, {"--sidecar", "sidecar"}, false},
        {"script", node_prefix, {"--experimental-strip-types", "/a/cli.ts", "--sidecar"}, true},
        {"script without its runner flag", node_prefix, {"/a/cli.ts", "--sidecar"}, false},
        {"another script", node_prefix, {"--experimental-strip-types", "/b/cli.ts", "--sidecar"}, false},
        {"prefix alone", node_prefix, node_prefix, false},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
    // tells which one failed.
    for (const auto& row : rows)
        EXPECT_EQ(agent_env::process_env::valid_arguments(row.args, row.prefix), row.valid) << row.name;
}

// True means setup is still needed. A selected tool decides alone: Claude without consent needs
// setup even though a local provider and a key are both present. With no tool selected, the own
// provider's address and key decide.
TEST(SummarySetup, FollowsTheChosenToolItsConsentAndTheOwnKey) {
    testing_shell::TempDir home;
    // These changes hold for the whole process and are not undone here. They keep the tester's own
    // keys and tool folders from changing an answer.
    for (const char* v : {"USERPROFILE", "OPENAI_API_KEY", "CODEX_HOME", "GEMINI_CLI_HOME"}) ::unsetenv(v);
    ::setenv("HOME", home.path().c_str(), 1);
    const fs::path agent = home.path() / ".fernwick/agent";
    fs::create_directories(agent);
    // An empty text deletes the file, so a row without a file does not inherit the previous row's.
    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // check reads it.
    auto write = [&](const char* file, const std::string& text) {
        if (text.empty())
            fs::remove(agent / file);
        else
            std::ofstream(agent / file) << text;
    };
    // A loopback address needs no key, while the remote one below does.
    const std::string local = R"({"model":"m","baseUrl":"http://127.0.0.1:8080/v1"})";
    const std::string remote = R"({"model":"m","baseUrl":"https://models.example/v1"})";
    // A bare JSON member without outer braces, spliced into the Claude row's object after its
    // trailing comma.
    const std::string consent = R"("claudeApiConsent":{"version":1,"runtime":{"binaryPath":"","homePath":""}})";
    struct Row {
        const char* name;
        std::string integrations;
        std::string config;
        // Null unsets the variable. The row with two spaces shows that a blank value counts as no
        // key.
        const char* key;  // OPENAI_API_KEY
        // A bool is the expected answer; a string is the expected error text.
        std::variant<bool, std::string> expected;
    } rows[] = {
        {"claude without consent", R"({"setupComplete":true,"commitProvider":"claude"})", local, "sk-1", true},
        {"claude with consent", R"({"setupComplete":true,"commitProvider":"claude",)" + consent + "}", "", nullptr,
         false},
        {"codex", R"({"setupComplete":true,"commitProvider":"codex"})", "", nullptr, false},
        {"gemini", R"({"setupComplete":true,"commitProvider":"gemini"})", "", nullptr, false},
        {"nothing at all", "", "", nullptr, true},
        {"own provider on this computer", "", local, nullptr, false},
        {"own remote provider without key", R"({"setupComplete":false,"commitProvider":null})", remote, nullptr, true},
        {"own remote provider, blank key", "", remote, "  ", true},
        {"own remote provider with key", "", remote, "sk-1", false},
        {"unreadable selection", "{", local, "sk-1", std::string("Invalid integrations config. Fix it before saving.")},
        {"unknown tool", R"({"setupComplete":true,"commitProvider":"other"})", "", nullptr,
         std::string("Unknown AI integration. Open Settings → AI providers.")},
        {"invalid base URL", "", R"({"model":"m","baseUrl":"ftp://x"})", nullptr,
         std::string("Base URL must use http(s):// or ws(s):// and include a host.")},
    };
    for (const auto& row : rows) {
        write("integrations.json", row.integrations);
        write("config.json", row.config);
        if (row.key)
            ::setenv("OPENAI_API_KEY", row.key, 1);
        else
            ::unsetenv("OPENAI_API_KEY");
        auto answer = agent_env::ai_summary_setup_required();
        if (auto* flag = std::get_if<bool>(&row.expected)) {
            // ASSERT stops here on an error, because the next line dereferences the answer.
            ASSERT_TRUE(answer) << row.name << ": " << answer.error();
            EXPECT_EQ(*answer, *flag) << row.name;
        } else {
            ASSERT_FALSE(answer) << row.name;
            EXPECT_EQ(answer.error(), std::get<std::string>(row.expected)) << row.name;
        }
    }
}

}  // namespace agent_launch_environment_test
