/*
 * Checks how usage limits of command-line agents become windows of used percent and reset time,
 * from pure parsing up to whole reports. The first two tests feed fixed JSON and a fixed clock to
 * the Codex parser and to the reader of Claude's usage file. The later ones install fake
 * shell-script agents in a temporary home, so the real query code starts a child process and talks
 * to it over its pipes. Results are flattened to text and compared whole, so key order, number
 * format and null fields all count.
 */
#include "integrations/ai_usage.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli_fixture.hpp"
#include "fake_agents.hpp"
#include "integrations/claude_statusline.hpp"

namespace integrations_ai_usage_test {

namespace fs = std::filesystem;
using cli_fixture::Home;
using nlohmann::json;
using Ordered = nlohmann::ordered_json;

namespace {

// The ordered JSON type keeps keys in the order they were inserted; plain `json` would sort them
// and no expected string below would match.
std::string text(const std::vector<ai_usage_parse::UsageWindow>& windows) { return Ordered(windows).dump(); }

// Folds success and failure into one string, so a case table needs a single expected value. An
// absent plan or warning prints as "-".
std::string codex_outcome(const Result<ai_usage_parse::CodexUsage>& usage) {
    if (!usage) return "error: " + usage.error();
    return text(usage->windows) + " plan=" + usage->plan.value_or("-") + " warning=" + usage->warning.value_or("-");
}

// One line that a fake app-server prints.
std::string line(const std::string& json_text) { return "printf '%s\\n' '" + json_text + "'\n"; }

// A fake app-server that ends early reads the whole request (211 bytes) first: the query then sees
// the end of the answers, as its case means, and not a write that failed because the fake was gone.
const std::string READ_REQUEST = "head -c 211 >/dev/null\n";

// The weekly window comes first here and its reset lies far ahead, while the 300-minute one reset
// long ago. A correct result therefore swaps the two and turns the 12 percent into 0.0 with a null
// reset.
const std::string RATE_LIMITS =
    R"({"jsonrpc":"2.0","id":2,"result":{"rateLimits":{"primary":{"usedPercent":91.5,"windowDurationMins":10080,"resetsAt":4102444800},"secondary":{"usedPercent":12,"windowDurationMins":300,"resetsAt":1},"planType":"pro","rateLimitReachedType":"primary"}}})";

}  // namespace

TEST(AiUsage, CodexWindowRules) {
    // The cases are built around this clock: a reset at 2000 is kept, while one at exactly 1000
    // already counts as passed, so 40 percent used becomes 0.0 and the reset null.
    const std::int64_t now = 1000;
    struct Case {
        std::string limits;
        std::string expected;
    };
    // `used` and `resets` go in as raw JSON, without quotes, so "null" stays a null. A whole
    // percentage must be written as it is dumped from a double: 5 in the input is "5.0" here.
    const auto window = [](const std::string& kind, const std::string& label, const std::string& used,
                           const std::string& resets) {
        return R"({"kind":")" + kind + R"(","label":")" + label + R"(","usedPercent":)" + used + R"(,"resetsAt":)" +
               resets + R"(,"resetsText":null})";
    };
    // Session windows sort before weekly ones, whichever was primary. Lengths of a day or more are
    // "weekly" and round to the nearest day: 2160 minutes is 1.5 days and gives "2-day", 2159
    // gives "1-day". A fractional reset is dropped but its percentage stays, a plan that is not a
    // string is ignored, and the spend limit's warning wins over the rate limit's. A window with a
    // zero, negative, fractional or overflowing length, or without a numeric percentage, is left
    // out; with no window left the result is an error.
    const Case cases[] = {
        {R"({"primary":{"windowDurationMins":10080,"usedPercent":5},"secondary":{"windowDurationMins":300,"usedPercent":7.5,"resetsAt":2000}})",
         "[" + window("session", "5-hour", "7.5", "2000") + "," + window("weekly", "Weekly", "5.0", "null") +
             "] plan=- warning=-"},
        {R"({"primary":{"windowDurationMins":1440,"usedPercent":1},"secondary":{"windowDurationMins":2160,"usedPercent":2}})",
         "[" + window("weekly", "1-day", "1.0", "null") + "," + window("weekly", "2-day", "2.0", "null") +
             "] plan=- warning=-"},
        {R"({"primary":{"windowDurationMins":2159,"usedPercent":1},"secondary":{"windowDurationMins":90,"usedPercent":2}})",
         "[" + window("session", "90-minute", "2.0", "null") + "," + window("weekly", "1-day", "1.0", "null") +
             "] plan=- warning=-"},
        {R"({"primary":{"windowDurationMins":120,"usedPercent":40,"resetsAt":1000},"planType":"plus","spendControlReached":true,"rateLimitReachedType":"x"})",
         "[" + window("session", "2-hour", "0.0", "null") +
             "] plan=plus warning=Spend limit reached. Codex is paused until "
             "the limit is raised."},
        {R"({"primary":{"windowDurationMins":60,"usedPercent":40,"resetsAt":1000.5},"rateLimitReachedType":"primary","planType":3})",
         "[" + window("session", "1-hour", "40.0", "null") +
             "] plan=- warning=Codex reports that a usage limit is reached."},
        {R"({"primary":{"windowDurationMins":0,"usedPercent":1},"secondary":{"windowDurationMins":300.5,"usedPercent":1}})",
         "error: Codex did not report subscription limits for this account."},
        {R"({"primary":{"windowDurationMins":-300,"usedPercent":1},"secondary":{"windowDurationMins":18446744073709551615,"usedPercent":1}})",
         "error: Codex did not report subscription limits for this account."},
        {R"({"primary":{"windowDurationMins":300,"usedPercent":"1"},"secondary":{"windowDurationMins":300}})",
         "error: Codex did not report subscription limits for this account."},
        {R"({"primary":null,"secondary":7})", "error: Codex did not report subscription limits for this account."},
        {"null", "error: Codex did not report subscription limits for this account."},
    };
    for (const auto& c : cases) {
        auto result = json::parse(R"({"rateLimits":)" + c.limits + "}");
        EXPECT_EQ(codex_outcome(ai_usage_parse::parse_codex(result, now)), c.expected) << c.limits;
    }
    // A null result, without even the `rateLimits` key, must give the same error as empty limits.
    EXPECT_EQ(codex_outcome(ai_usage_parse::parse_codex(json(), now)),
              "error: Codex did not report subscription limits for this account.");
}

TEST(AiUsage, ClaudeUsageFileAsTheRelayLeftIt) {
    Home h;
    const fs::path dir = h.root() / "claude";
    fs::create_directories(dir);
    const fs::path file = dir / "quillmark-usage.json";
    // The folder exists but the file does not yet, which reads as no usage.
    EXPECT_FALSE(claude_statusline::read_usage(dir, 1000));
    struct Case {
        std::string file;
        std::string expected;  // updatedAt and windows, or "none"
    };
    // With the clock at 1000, a reset at 1000 has passed and zeroes its window. The time 990.9 is
    // cut to 990, and a reset of 1e300 is held at the largest 64-bit integer instead of
    // overflowing. A reset that is text becomes null while its percentage survives, but a
    // percentage that is text drops the window. Without any window the whole file counts as none,
    // even when `updatedAt` is there.
    const Case cases[] = {
        {R"({"updatedAt": 990, "fiveHour": {"used_percentage": 42, "resets_at": 1500, "other": 1}, "sevenDay": {"used_percentage": 7.25, "resets_at": 1000}})",
         R"(990 [{"kind":"session","label":"5-hour","usedPercent":42.0,"resetsAt":1500,"resetsText":null},)"
         R"({"kind":"weekly","label":"Weekly","usedPercent":0.0,"resetsAt":null,"resetsText":null}])"},
        {R"({"updatedAt": 990.9, "fiveHour": null, "sevenDay": {"used_percentage": 3, "resets_at": 1e300}})",
         R"(990 [{"kind":"weekly","label":"Weekly","usedPercent":3.0,"resetsAt":9223372036854775807,"resetsText":null}])"},
        {R"({"fiveHour": {"used_percentage": 3, "resets_at": "soon"}})",
         R"(- [{"kind":"session","label":"5-hour","usedPercent":3.0,"resetsAt":null,"resetsText":null}])"},
        {R"({"updatedAt": 1, "fiveHour": {"used_percentage": "3"}, "sevenDay": null})", "none"},
        {R"({"updatedAt": 1})", "none"},
        {"[1]", "none"},
        {"not json", "none"},
    };
    for (const auto& c : cases) {
        cli_fixture::write(file, c.file);
        auto usage = claude_statusline::read_usage(dir, 1000);
        std::string got =
            usage ? (usage->updated_at ? std::to_string(*usage->updated_at) : "-") + " " + text(usage->windows)
                  : "none";
        EXPECT_EQ(got, c.expected) << c.file;
    }
}

TEST(AiUsage, CodexAppServerQuery) {
    Home h("/usr/bin:/bin");
    const fs::path log = fake_agents::log_dir(h, "codex");
    const fs::path pid_file = h.root() / "app-server.pid";
    const std::string pid = "echo $$ > '" + pid_file.string() + "'\n";
    // The fake records its shell's process id before it runs the given script, so `query` can find
    // the process afterwards.
    auto install = [&](const std::string& app_server) {
        fake_agents::install(h, "codex", fake_agents::CODEX_SIGNED_IN, "exit 1", pid + app_server);
    };
    auto query = [&](std::chrono::milliseconds limit = ai_usage::CODEX_LIMIT) {
        auto usage = codex_outcome(ai_usage::codex_usage({}, limit));
        std::ifstream in(pid_file);
        // Stays 0 if the fake never wrote its id, which then fails the check below instead of
        // probing a wrong process.
        pid_t child = 0;
        in >> child;
        EXPECT_TRUE(child > 0 && cli_fixture::ends(child)) << "the app-server is left running";
        // Without this, a later fake that failed to start would be judged by the id of the one
        // before it.
        fs::remove(pid_file);
        return usage;
    };

    // Notifications, the id 1 answer, text that is not JSON and a request from Codex with id 2 come first.
    install("head -c 211 > '" + (log / "request").string() + "'\n" +
            line(R"({"jsonrpc":"2.0","method":"account/updated","params":{}})") +
            line(R"({"jsonrpc":"2.0","id":1,"result":{"userAgent":"codex"}})") + "echo 'warning: not json'\n" +
            line(R"({"jsonrpc":"2.0","id":2.0,"result":{}})") +
            line(R"({"jsonrpc":"2.0","id":2,"method":"item/tool/requestUserInput","params":{}})") + line(RATE_LIMITS) +
            "sleep 60");
    // The answer with id 2.0 and an empty result must be passed over too: taking it as the reply
    // would lose the windows that arrive two lines later.
    EXPECT_EQ(query(),
              R"([{"kind":"session","label":"5-hour","usedPercent":0.0,"resetsAt":null,"resetsText":null},)"
              R"({"kind":"weekly","label":"Weekly","usedPercent":91.5,"resetsAt":4102444800,"resetsText":null}])"
              " plan=pro warning=Codex reports that a usage limit is reached.");
    // The three lines are 110, 41 and 60 bytes with their newlines, the 211 that the fakes read.
    // If the request changes, change that number in both places: a longer request would be cut
    // short here, and a shorter one would leave `head` waiting for more.
    EXPECT_EQ(files::read_all(log / "request").value_or(""),
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":"
              "\"quillmark\",\"version\":\"1.0.0\"}}}\n{\"jsonrpc\":\"2.0\",\"method\":\"initialized\"}\n"
              "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"account/rateLimits/read\"}\n");

    struct Case {
        std::string app_server;
        std::string expected;
    };
    // An error answer and null limits end the query at once although the fake sleeps on. The byte
    // 0377 can't occur in UTF-8 and also ends it with the general error, unlike a readable line
    // that is not JSON, which is skipped.
    const Case cases[] = {
        {line(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"not signed in"}})") + "sleep 60",
         "error: Codex could not read usage. Sign in with ChatGPT and update the CLI."},
        {line(R"({"jsonrpc":"2.0","id":2,"result":{"rateLimits":null}})") + "sleep 60",
         "error: Codex did not report subscription limits for this account."},
        {READ_REQUEST + line(R"({"jsonrpc":"2.0","id":1,"result":{}})") + "exit 0",
         "error: Codex could not report usage. Update the CLI."},
        {READ_REQUEST + "echo 'error: unknown command app-server' >&2; exit 2",
         "error: Codex could not report usage. Update the CLI."},
        {"printf '\\377\\n'; sleep 60", "error: Codex could not report usage. Update the CLI."},
    };
    for (const auto& c : cases) {
        install(c.app_server);
        EXPECT_EQ(query(), c.expected) << c.app_server;
    }

    // A line with NUL bytes is text that is not JSON: skipped, and the answer after it is read.
    install(READ_REQUEST + "printf '{\"jsonrpc\":\"2.0\",\"id\":2}\\0\\0\\n'; printf 'x\\0y\\n'\n" + line(RATE_LIMITS) +
            "sleep 60");
    // The first of those lines would look like an answer with id 2 if reading stopped at its NUL
    // bytes.
    EXPECT_EQ(query(),
              R"([{"kind":"session","label":"5-hour","usedPercent":0.0,"resetsAt":null,"resetsText":null},)"
              R"({"kind":"weekly","label":"Weekly","usedPercent":91.5,"resetsAt":4102444800,"resetsText":null}])"
              " plan=pro warning=Codex reports that a usage limit is reached.");

    // Silence, or only lines with NUL bytes, until the deadline; the answer's leftovers never hold
    // the query.
    for (const std::string& app_server : {std::string("sleep 60"), READ_REQUEST + "printf '\\0\\0\\n'; sleep 60"}) {
        install(app_server);
        // The limit must still leave the fake time to start and write its process id, or the check
        // inside `query` fails.
        EXPECT_EQ(query(std::chrono::seconds(3)), "error: Codex did not report usage in time.") << app_server;
    }

    // Calls `codex_usage` directly from here on, because no process starts and `query` would fail
    // for want of a process id.
    fs::remove(h.home() / ".local/bin/codex");
    EXPECT_EQ(codex_outcome(ai_usage::codex_usage({})), "error: CLI not found.");
}

TEST(AiUsage, ReportsOfSubscriptionLogins) {
    Home h("/usr/bin:/bin");
    // No clock is passed in, so the resets in this test lie far enough ahead not to be zeroed.
    const auto report = [](std::string_view provider) {
        auto r = ai_usage::report(provider, {});
        return r ? Ordered(*r).dump() : std::string("none");
    };
    EXPECT_EQ(report("claude"), "none");  // not installed

    fake_agents::install(h, "claude", fake_agents::CLAUDE_SIGNED_IN, "exit 1");
    EXPECT_EQ(
        report("claude"),
        R"({"id":"claude","name":"Claude Code","plan":"max","windows":[],"error":null,"updatedAt":null,)"
        R"("note":"Limits appear here once Claude Code answers its first message in any terminal.","warning":null})");
    // Once the file holds a window, the note gives way to null and `updatedAt` is taken from the
    // file.
    cli_fixture::write(h.home() / ".claude/quillmark-usage.json",
                       R"({"updatedAt": 1700000000, "fiveHour": {"used_percentage": 12.5, "resets_at": 4102444800}})");
    EXPECT_EQ(report("claude"),
              R"({"id":"claude","name":"Claude Code","plan":"max","windows":[{"kind":"session","label":"5-hour",)"
              R"("usedPercent":12.5,"resetsAt":4102444800,"resetsText":null}],"error":null,"updatedAt":1700000000,)"
              R"("note":null,"warning":null})");
    // The usage file is still in place, so it is the API key login alone that removes the report.
    fake_agents::install(h, "claude", R"({"loggedIn": true, "authMethod": "api_key"})", "exit 1");
    EXPECT_EQ(report("claude"), "none");

    fake_agents::install(h, "gemini", "0.9.0", "exit 1");
    EXPECT_EQ(report("gemini"), "none");  // signed out
    cli_fixture::write(h.home() / ".gemini/settings.json",
                       R"({"security": {"auth": {"selectedType": "oauth-personal"}}})");
    // A signed-in Gemini gets a report with no windows and a note, not an error.
    EXPECT_EQ(report("gemini"),
              R"({"id":"gemini","name":"Gemini CLI","plan":null,"windows":[],"error":null,"updatedAt":null,)"
              R"("note":"Gemini CLI shows remaining quota with /stats model in a terminal. Google does not share it )"
              R"(with other apps.","warning":null})");

    // The fake reads the request and quits without answering. A failed query still yields a
    // report, with the reason in `error` and the plan null.
    fake_agents::install(h, "codex", fake_agents::CODEX_SIGNED_IN, "exit 1", READ_REQUEST + "exit 0");
    EXPECT_EQ(
        report("codex"),
        R"({"id":"codex","name":"Codex","plan":null,"windows":[],"error":"Codex could not report usage. Update the )"
        R"(CLI.","updatedAt":null,"note":null,"warning":null})");
}

}  // namespace integrations_ai_usage_test
