/*
 * Checks how a Gemini CLI run is confined and how its answer is read. prepare() writes a tool
 * policy into a folder, adds a system settings file when nobody else supplies one, and returns the
 * arguments and environment entries that point the child at them. The tests call it and then read
 * the folder back, so file contents, arguments and environment are checked against each other. The
 * last test needs no files: it feeds raw CLI output to the reply parser and the error classifier.
 */
#include "integrations/ai_gemini_isolation.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cli_fixture.hpp"
#include "integrations/ai_gemini.hpp"
#include "support/fs.hpp"

namespace integrations_ai_gemini_isolation_test {

namespace fs = std::filesystem;
using ai_gemini_isolation::Run;
using cli_fixture::Home;
using cli_fixture::write;

namespace {

// These texts are compared in full, so a change of wording has to be made here too.
const std::string USAGE_LIMIT =
    "Gemini usage limit reached. Wait for your quota to reset, check your Google AI plan or choose another provider in "
    "AI providers.";
const std::string FAILED =
    "Gemini CLI request failed. Check your login, CLI version and quota in Settings → AI providers.";
const std::string UNSUPPORTED = "Unsupported Gemini CLI response. Update the CLI.";

// An unreadable file yields a marker text, so a comparison fails with a visible value instead of
// dereferencing an empty result.
std::string read(const fs::path& path) { return files::read_all(path).value_or("<missing>"); }

}  // namespace

TEST(AiGeminiIsolation, PoliciesAndSystemSettingsByteForByte) {
    Home h;
    const fs::path folder = ai_gemini_isolation::dir();
    EXPECT_EQ(folder, h.home() / ".fernwick/agent/gemini");
    // This path is not created, so prepare() finds no settings from an administrator and writes
    // its own.
    const fs::path absent = h.root() / "no-system-settings.json";

    auto draft = ai_gemini_isolation::prepare(folder, Run::Draft, absent);
    ASSERT_TRUE(draft) << draft.error();
    const std::string deny =
        "# Managed by Quillmark for its own Gemini CLI runs.\n[[rule]]\ntoolName = \"*\"\ndecision = \"deny\"\n"
        "priority = 0\ndenyMessage = \"Quillmark runs Gemini CLI without shell, web or MCP tools.\"\n";
    // This measures the literal above, so an accidental edit to the expected text shows up
    // separately from a change in the written file.
    EXPECT_EQ(deny.size(), 182u);
    EXPECT_EQ(read(folder / "draft-policy.toml"), deny);
    EXPECT_EQ(read(folder / "system-settings.json"), "{ \"hooksConfig\": { \"enabled\": false } }\n");
    // 39 characters of JSON and the final newline.
    EXPECT_EQ(read(folder / "system-settings.json").size(), 40u);
    EXPECT_EQ(draft->args, (std::vector<std::string>{"--admin-policy", (folder / "draft-policy.toml").string()}));
    ASSERT_EQ(draft->env.size(), 1u);
    EXPECT_EQ(draft->env[0].first, "GEMINI_CLI_SYSTEM_SETTINGS_PATH");
    EXPECT_EQ(draft->env[0].second, (folder / "system-settings.json").string());

    // The agent policy goes into the same folder under another name. It repeats the deny text and
    // appends one allow rule, at priority 500 against 0 for the catch-all.
    auto agent = ai_gemini_isolation::prepare(folder, Run::Agent, absent);
    ASSERT_TRUE(agent);
    EXPECT_EQ(read(folder / "agent-policy.toml"),
              deny +
                  "\n[[rule]]\ntoolName = [\"list_directory\", \"read_file\", \"read_many_files\", \"glob\", "
                  "\"grep_search\", \"search_file_content\", \"replace\", \"write_file\", \"write_todos\", "
                  "\"activate_skill\", \"update_topic\"]\ndecision = \"allow\"\npriority = 500\n");
    EXPECT_EQ(agent->args[1], (folder / "agent-policy.toml").string());

    // The fixed flags come without the policy path, which prepare() supplies. A draft asks for
    // JSON because parse_draft() reads JSON; an agent run does not.
    EXPECT_EQ(ai_gemini::draft_args(),
              (std::vector<std::string>{"--output-format", "json", "--approval-mode", "default", "--skip-trust",
                                        "--extensions", "none", "--allowed-mcp-server-names", "quillmark-no-mcp"}));
    EXPECT_EQ(ai_gemini::agent_args(), (std::vector<std::string>{"--approval-mode", "auto_edit", "--extensions", "none",
                                                                 "--allowed-mcp-server-names", "quillmark-no-mcp"}));
}

TEST(AiGeminiIsolation, UserOrAdministratorSystemSettingsStayInForce) {
    Home h;
    // An empty JSON object is enough to make prepare() leave the system settings alone.
    const fs::path present = write(h.root() / "etc-settings.json", "{}");
    const fs::path folder = h.root() / "with-admin";
    auto prepared = ai_gemini_isolation::prepare(folder, Run::Draft, present);
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(prepared->env.empty());
    // The policy flag and its path remain, so the tool policy applies even when the settings are
    // somebody else's.
    EXPECT_EQ(prepared->args.size(), 2u);
    EXPECT_FALSE(fs::exists(folder / "system-settings.json"));

    ::setenv("GEMINI_CLI_SYSTEM_SETTINGS_PATH", "/elsewhere.json", 1);
    // The settings path passed next does not exist, which leaves the environment variable as the
    // one reason for prepare() to stand back. A new folder keeps the check independent of the
    // first half.
    const fs::path other = h.root() / "with-variable";
    prepared = ai_gemini_isolation::prepare(other, Run::Draft, h.root() / "absent.json");
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(prepared->env.empty());
    EXPECT_FALSE(fs::exists(other / "system-settings.json"));
    ::unsetenv("GEMINI_CLI_SYSTEM_SETTINGS_PATH");
}

TEST(AiGeminiIsolation, WritesOnlyWhatChanged) {
    Home h;
    const fs::path folder = h.root() / "policy";
    const fs::path absent = h.root() / "absent.json";
    ASSERT_TRUE(ai_gemini_isolation::prepare(folder, Run::Draft, absent));
    const fs::path policy = folder / "draft-policy.toml";
    // The time is set back an hour because a rewrite right after the first write could otherwise
    // carry a timestamp too close to tell apart.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(policy, old_time);
    struct stat before {};
    ::stat(policy.c_str(), &before);

    ASSERT_TRUE(ai_gemini_isolation::prepare(folder, Run::Draft, absent));
    EXPECT_EQ(fs::last_write_time(policy), old_time);
    struct stat after {};
    ::stat(policy.c_str(), &after);
    // Replacing the file by a rename would give it a new inode, so an equal number rules that out
    // as well.
    EXPECT_EQ(after.st_ino, before.st_ino);

    write(policy, "toolName = \"*\"\ndecision = \"allow\"\n");  // edited by someone
    // The file exists but its content differs, so it is written again.
    ASSERT_TRUE(ai_gemini_isolation::prepare(folder, Run::Draft, absent));
    EXPECT_EQ(read(policy), ai_gemini_isolation::policy(Run::Draft));

    // A regular file used as a parent makes creating the folder fail, for root too.
    write(h.root() / "blocker", "a file where the folder belongs");
    EXPECT_EQ(ai_gemini_isolation::prepare(h.root() / "blocker" / "gemini", Run::Draft, absent).error(),
              "Could not prepare the Gemini CLI tool policy.");
    // The root path has no file name to write to and gets its own error text.
    EXPECT_EQ(ai_gemini_isolation::write_if_changed("/", "x").error(), "Invalid Gemini CLI policy folder.");
}

TEST(AiGeminiIsolation, ReadsTheReplyAndNamesTheFailure) {
    struct Case {
        std::string output;
        std::string expected;  // the reply, or "error: " and the text
    };
    // The first case has to skip a brace that opens no valid JSON and an object with neither key
    // before it reaches the reply, then ignore the trailing text. A response that is present but
    // not a string gives an empty reply, not an error, and a null error does not count as a
    // failure.
    const Case cases[] = {
        {"Loading extensions {not json\n{\"session\": 1}\n{\"response\": \"feat: add x\", \"stats\": {}} trailing",
         "feat: add x"},
        {"{\"response\": 7}", ""},
        {"{\"response\": null, \"error\": null}", ""},
        {"{\"error\": {\"message\": \"Resource exhausted: quota\"}}", "error: " + USAGE_LIMIT},
        {"{\"error\": {\"message\": \"RATE LIMIT hit\"}}", "error: " + USAGE_LIMIT},
        {"{\"error\": {\"message\": \"bad request\"}}", "error: " + FAILED},
        {"{\"stats\": {}}", "error: " + UNSUPPORTED},
        {"no json at all", "error: " + UNSUPPORTED},
        {"", "error: " + UNSUPPORTED},
    };
    for (const auto& c : cases) {
        auto reply = ai_gemini::parse_draft(c.output);
        // The prefix keeps an error apart from a reply that happens to have the same text.
        EXPECT_EQ(reply ? *reply : "error: " + reply.error(), c.expected) << c.output;
    }
    // Plain error output goes through the same choice: quota or usage limit in either letter case
    // gives the limit text, other messages the general one.
    EXPECT_EQ(ai_gemini::request_error("Error: You exceeded your current Quota\n"), USAGE_LIMIT);
    EXPECT_EQ(ai_gemini::request_error("Usage Limit\n"), USAGE_LIMIT);
    EXPECT_EQ(ai_gemini::request_error("\nnetwork unreachable"), FAILED);
}

}  // namespace integrations_ai_gemini_isolation_test
