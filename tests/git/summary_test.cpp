// Commit-message proposals: the change text from real git, the HTTP path against a scripted
// provider on 127.0.0.1, and git_summarize through build/qm-dispatch with a fake drafting tool.

#include "git/summary.hpp"

#include <gtest/gtest.h>

#include "../integrations/cli_fixture.hpp"
#include "../integrations/fake_agents.hpp"
#include "../support/loopback_server.hpp"
#include "agent/agent_config.hpp"
#include "git_fixture.hpp"
#include "integrations/ai_integrations.hpp"

namespace git_summary_test {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks both halves of a commit-message proposal: the change text built from a repository, and
// the message taken from a provider's answer. The Summary tests call context() and
// request_summary() directly, comparing the first with git's own diff output and the second with
// what a loopback server was scripted to answer and logged. SummaryDispatch extends that fixture
// and sends git_summarize to a child process instead. Each scenario there writes its settings
// first and then starts its own child. Errors are compared as whole sentences, so a change of
// wording fails here.
const std::string NO_CHANGES = "No changes in the selected commit mode.";
const std::string UNREACHABLE = "Could not reach the AI provider. Check Settings → AI providers and your connection.";
const std::string EMPTY =
    "AI returned an empty commit message. Try another model in Settings → AI providers → "
    "Provider & model.";
// Both spellings are listed because HTTP clients may read either one. An inherited proxy could
// catch requests meant for the loopback server, and an inherited OPENAI_API_KEY would spoil the
// case that expects the key to be missing.
const char* const PROXY_VARIABLES[] = {"http_proxy",     "HTTP_PROXY",         "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",      "ALL_PROXY",          "no_proxy",    "NO_PROXY",
                                       "OPENAI_API_KEY", "NODE_EXTRA_CA_CERTS"};

struct Summary : git_testing::GitFixture {
    void SetUp() override {
        GitFixture::SetUp();
        for (const char* v : PROXY_VARIABLES) ::unsetenv(v);
    }
    static std::string diff(const fs::path& repo, std::vector<std::string> args) {
        // Without these options the user's git settings could change the expected bytes through an
        // external diff program, a textconv filter or forced colour.
        args.insert(args.end(), {"--no-ext-diff", "--no-textconv", "--no-color"});
        return must(repo, args);
    }
};

TEST_F(Summary, InstructionsAreTwelveLinesOf1217Bytes) {
    EXPECT_EQ(git_summary::INSTRUCTIONS.size(), 1217u);
    EXPECT_EQ(std::count(git_summary::INSTRUCTIONS.begin(), git_summary::INSTRUCTIONS.end(), '\n'), 11);
}

TEST_F(Summary, ChangeTextOfEachMode) {
    const auto repo = make_repo();
    for (const char* mode : {"Staged", "ALL", "", "untracked"})
        EXPECT_EQ(git_summary::context(repo, mode).error(), "Unknown commit mode") << mode;

    // No commit yet: "tracked" describes the staged change, then the unstaged one.
    write(repo / "a.txt", "one\n");
    must(repo, {"add", "a.txt"});
    write(repo / "a.txt", "one\ntwo\n");
    // The index holds "one" and the disk "one" and "two", so each diff adds a different line. The
    // two assertions below keep an empty half from hiding a wrong order in the joined text.
    const std::string staged = diff(repo, {"diff", "--cached"});
    const std::string unstaged = diff(repo, {"diff"});
    ASSERT_NE(staged.find("+one"), std::string::npos);
    ASSERT_NE(unstaged.find("+two"), std::string::npos);
    EXPECT_EQ(git_summary::context(repo, "tracked").value_or("<failed>"), staged + unstaged);
    EXPECT_EQ(git_summary::context(repo, "staged").value_or("<failed>"), staged);

    must(repo, {"commit", "-q", "-m", "first"});
    EXPECT_EQ(git_summary::context(repo, "staged").error(), NO_CHANGES) << "unstaged edits only";
    // Once HEAD exists, a single diff against it covers staged and unstaged edits, so nothing is
    // joined any more.
    EXPECT_EQ(git_summary::context(repo, "tracked").value_or("<failed>"), diff(repo, {"diff", "HEAD"}));

    // Untracked files: text content follows its header; binary files and links are named only.
    must(repo, {"checkout", "-q", "--", "a.txt"});
    EXPECT_EQ(git_summary::context(repo, "all").error(), NO_CHANGES);
    write(repo / "new.txt", "hello\n");
    // The length is explicit because a string made from the literal alone would end at the NUL,
    // which is what sets this file apart from text.
    write(repo / "bin.dat", std::string("x\0y", 3));
    fs::create_symlink("a.txt", repo / "link");
    // Names come sorted, not in order of creation. Each header starts with its own line break,
    // which makes the blank line between entries.
    EXPECT_EQ(git_summary::context(repo, "all").value_or("<failed>"),
              "\nUntracked: bin.dat\n\nUntracked: link\n\nUntracked: new.txt\nhello\n");
    EXPECT_EQ(git_summary::context(repo, "tracked").error(), NO_CHANGES);

    // A large untracked file is read only up to the limit.
    fs::remove(repo / "bin.dat");
    fs::remove(repo / "link");
    fs::remove(repo / "new.txt");
    write(repo / "big.txt", std::string(30000, 'a'));
    const std::string header = "\nUntracked: big.txt\n";
    // The header counts towards the limit: it takes 20 bytes, so CHANGES_LIMIT - 20 letters follow
    // and the whole text is exactly CHANGES_LIMIT bytes.
    EXPECT_EQ(git_summary::context(repo, "all").value_or("<failed>"),
              header + std::string(git_summary::CHANGES_LIMIT - header.size(), 'a'));
}

TEST_F(Summary, ALongDiffIsCutBeforeACharacterThatCrossesTheLimit) {
    const auto repo = make_repo();
    commit_file(repo, "big.txt", "", "empty");
    std::string content;
    for (int i = 0; i < 300; ++i) content.append(99, 'x').push_back('\n');
    write(repo / "big.txt", content);
    // Put a three-byte character across the limit of the diff text: each line is "+", 99 bytes and "\n".
    const std::string before = diff(repo, {"diff", "HEAD"});
    // offset is the distance from the "+" of the first added line to the last byte within the
    // limit. Searching for "\n+x" passes over the "+++" line of the diff header.
    const std::size_t offset = git_summary::CHANGES_LIMIT - 1 - (before.find("\n+x") + 1);
    // Remainder 0 is the "+", which the file does not have, and 100 is the line break, which has
    // to stay.
    ASSERT_TRUE(offset % 101 != 0 && offset % 101 != 100) << "not inside a line's text";
    content.replace(offset / 101 * 100 + offset % 101 - 1, 1, "€");
    write(repo / "big.txt", content);
    write(repo / "later.txt", "untracked\n");
    const std::string full = diff(repo, {"diff", "HEAD"});
    // Confirms the arithmetic: the first of the character's three bytes is the last one allowed,
    // and the other two lie beyond the limit.
    ASSERT_EQ(full.substr(git_summary::CHANGES_LIMIT - 1, 3), "€");

    // Part of a character would be invalid UTF-8, so the text ends one byte short of the limit.
    EXPECT_EQ(git_summary::context(repo, "tracked").value_or("<failed>"),
              full.substr(0, git_summary::CHANGES_LIMIT - 1));
    // One byte was left, so the next header starts and is cut: no untracked file is named.
    EXPECT_EQ(git_summary::context(repo, "all").value_or("<failed>"),
              full.substr(0, git_summary::CHANGES_LIMIT - 1) + "\n");
}

json chat_answer(const std::string& content) { return {{"choices", {{{"message", {{"content", content}}}}}}}; }

TEST_F(Summary, AsksAChatCompletionsProvider) {
    loopback::Server provider;
    provider.script({{"/v1/chat/completions", {{"body", chat_answer("  feat: add a\n")}}}});
    // Blanks round the base URL and its last slash are dropped, but the key is sent as given: "
    // sk-1" after "Bearer " leaves two blanks in the header. The answer is trimmed at both ends.
    EXPECT_EQ(git_summary::request_summary(" " + provider.url() + "/v1/ ", "model-x", " sk-1", false, "diff text")
                  .value_or("<failed>"),
              "feat: add a");
    auto sent = provider.log().back();
    EXPECT_EQ(sent["method"], "POST");
    EXPECT_EQ(sent["path"], "/v1/chat/completions");
    EXPECT_EQ(sent["headers"]["Authorization"], "Bearer  sk-1");
    EXPECT_EQ(sent["headers"]["Content-Type"], "application/json");
    // Compared as text, so key order counts: the JSON library writes keys sorted.
    EXPECT_EQ(sent["body"],
              R"({"messages":[{"content":)" + json(git_summary::INSTRUCTIONS).dump() +
                  R"(,"role":"system"},{"content":"diff text","role":"user"}],"model":"model-x","stream":false})");

    EXPECT_TRUE(git_summary::request_summary(provider.url() + "/v1", "m", std::nullopt, false, "d").has_value());
    EXPECT_FALSE(provider.log().back()["headers"].contains("Authorization"));
}

TEST_F(Summary, AsksAMessagesProvider) {
    loopback::Server provider;
    // Two of the four entries carry text and are joined by a line break. The block without text
    // and the bare string are skipped, while "body" counts although it has no type.
    json answer = {{"content", {{{"type", "text"}, {"text", "fix: a"}}, {{"type", "x"}}, "loose", {{"text", "body"}}}}};
    provider.script({{"/v1/messages", {{"body", answer}}}, {"/api/v1/messages", {{"body", answer}}}});
    // The version part is added only where the base lacks it, so /v1 is not doubled, and a path
    // such as /api stays in front of it.
    for (const std::string& base : {provider.url(), provider.url() + "/v1", provider.url() + "/api"}) {
        EXPECT_EQ(git_summary::request_summary(base, "claude-x", "k", true, "changes").value_or("<failed>"),
                  "fix: a\nbody");
        auto sent = provider.log().back();
        EXPECT_EQ(sent["path"], base.ends_with("/api") ? "/api/v1/messages" : "/v1/messages");
        EXPECT_EQ(sent["headers"]["x-api-key"], "k");
        EXPECT_EQ(sent["headers"]["anthropic-version"], "2023-06-01");
        EXPECT_FALSE(sent["headers"].contains("Authorization"));
        EXPECT_EQ(sent["body"],
                  R"({"max_tokens":512,"messages":[{"content":"changes","role":"user"}],"model":"claude-x","system":)" +
                      json(git_summary::INSTRUCTIONS).dump() + "}");
    }
    EXPECT_TRUE(git_summary::request_summary(provider.url(), "m", std::nullopt, true, "d").has_value());
    EXPECT_FALSE(provider.log().back()["headers"].contains("x-api-key"));
}

TEST_F(Summary, EveryAnswerBecomesItsMessageOrSentence) {
    loopback::Server provider;
    // The "€" would fill bytes 3,999 to 4,001, one more than a message may have. It is dropped
    // whole together with the 1,000 letters after it, leaving 3,998 bytes.
    const std::string long_message = std::string(3998, 'a') + "€" + std::string(1000, 'b');
    struct Row {
        bool anthropic;
        json route;
        std::string expected;
    };
    // An error status wins over an unreadable body, a body that is not JSON is invalid, and JSON
    // without usable text counts as empty, even where a field has the wrong type. The last answer
    // has 4,002 bytes with its blanks and 3,999 without them, so its message comes back whole.
    const Row rows[] = {
        {false,
         {{"status", 401}},
         "AI provider returned HTTP 401. Check Settings → AI providers → Provider & model "
         "(model and API key)."},
        {true,
         {{"status", 500}, {"body", "oops"}},
         "AI provider returned HTTP 500. Check Settings → AI providers → "
         "Provider & model (model and API key)."},
        {false, {{"body", "plain text"}}, "Invalid AI response"},
        {false, {{"status", 302}, {"headers", {{"Location", "/v1/other"}}}}, "Invalid AI response"},
        {true, {{"body", {{"content", json::array()}}}}, EMPTY},
        {true, {{"body", {{"content", "text"}}}}, EMPTY},
        {false, {{"body", {{"choices", json::array()}}}}, EMPTY},
        {false, {{"body", chat_answer(" \n\t ")}}, EMPTY},
        {false, {{"body", {{"choices", {{{"message", {{"content", 7}}}}}}}}}, EMPTY},
        {false, {{"body", json::array()}}, EMPTY},
        {false, {{"body", chat_answer(long_message)}}, std::string(3998, 'a')},
        {false, {{"body", chat_answer(" " + std::string(3999, 'c') + "  ")}}, std::string(3999, 'c')},
    };
    for (const auto& row : rows) {
        provider.script({{"/v1/chat/completions", row.route}, {"/v1/messages", row.route}});
        auto message = git_summary::request_summary(provider.url() + "/v1", "m", std::nullopt, row.anthropic, "d");
        EXPECT_EQ(message ? *message : message.error(), row.expected) << row.route;
    }
    // The log runs on over all rows: twelve rows give twelve requests, and following the 302 would
    // add a thirteenth.
    EXPECT_EQ(provider.log().size(), std::size(rows)) << "no redirect is followed";

    // Too slow: no answer at all, or a body that stops; and nobody listening.
    for (const std::string& base : {provider.url() + "/stall-headers", provider.url() + "/stall"})
        EXPECT_EQ(
            git_summary::request_summary(base, "m", std::nullopt, false, "d", std::chrono::milliseconds(1000)).error(),
            UNREACHABLE);
    // Held by pointer so that it can be destroyed in mid-test. The URL is copied out first and
    // then names a port without a listener.
    auto ended = std::make_unique<loopback::Server>();
    const std::string gone = ended->url();
    ended.reset();
    EXPECT_EQ(git_summary::request_summary(gone, "m", std::nullopt, false, "d").error(), UNREACHABLE);
}

TEST_F(Summary, RefusesBeforeSendingAnything) {
    // With both variables leading to a logging server, a request to a remote host would show up in
    // the log and not merely fail to connect.
    loopback::Server proxy({"--proxy"});
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    ::setenv("https_proxy", proxy.url().c_str(), 1);
    struct Row {
        std::string base;
        std::optional<std::string> key;
        std::string expected;
    };
    // A key over plain HTTP is refused for a remote host, however the scheme is capitalised; the
    // loopback server of the tests above does get keys that way. The ws and wss schemes pass the
    // general URL check and are turned down for drafts only, whereas ftp and a URL with a user
    // name fail that check itself.
    const Row rows[] = {
        {"http://192.0.2.1/v1", "secret", std::string(agent_config::KEY_OVER_PLAIN_HTTP)},
        {"HTTP://Example.TEST", "secret", std::string(agent_config::KEY_OVER_PLAIN_HTTP)},
        {"ws://127.0.0.1:1", std::nullopt, "AI commit drafts require an HTTP(S) API endpoint."},
        {"wss://192.0.2.1/v1", "secret", "AI commit drafts require an HTTP(S) API endpoint."},
        {"ftp://192.0.2.1", std::nullopt, "Base URL must use http(s):// or ws(s):// and include a host."},
        {"https://user:pw@192.0.2.1", "secret", "Base URL must not contain credentials, a query, or a fragment."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(git_summary::request_summary(row.base, "m", row.key, false, "d").error(), row.expected) << row.base;
    EXPECT_TRUE(proxy.log().empty());
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// git_summarize in a child process: a temporary home with fake tools on the extended search path.
struct SummaryDispatch : Summary {
    cli_fixture::Home h{"/usr/bin:/bin"};
    void SetUp() override {
        Summary::SetUp();
        ::setenv("HOME", h.home().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (h.home() / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (h.home() / ".local/share").c_str(), 1);
        fs::create_directories(h.root() / "tmp");
        ::setenv("TMPDIR", (h.root() / "tmp").c_str(), 1);
    }
    // The answer without its id: {"ok": …} or {"err": …}.
    static json summarize(testing_shell::DispatchProcess& qm, const json& args) {
        json answer = qm.call("git_summarize", args, 60s);
        // Without the id a test can compare the entire answer with ok(...) or err(...), so an
        // unexpected extra field fails too.
        answer.erase("id");
        return answer;
    }
    void settings(const std::string& file, const json& value) const {
        cli_fixture::write(h.home() / ".fernwick/agent" / file, value.dump());
    }
};

TEST_F(SummaryDispatch, ProposesThroughTheSelectedToolOrTheProvider) {
    const auto repo = make_repo();
    commit_file(repo, "a.txt", "one\n", "first");
    write(repo / "a.txt", "one\ntwo\n");
    must(repo, {"add", "a.txt"});
    const std::string changes = git_summary::context(repo, "staged").value_or("<failed>");
    const json args = {{"root", repo.string()}, {"mode", "staged"}};

    {  // Nothing set up: the missing key is named and nothing is asked.
        testing_shell::DispatchProcess qm;
        EXPECT_EQ(summarize(qm, args),
                  err("Choose a CLI service or configure an API provider in Settings → AI providers (missing "
                      "OPENAI_API_KEY)."));
        // The repository is checked before the provider: the key is still missing, yet the answer
        // is no-repo.
        EXPECT_EQ(summarize(qm, {{"root", tmp().string()}, {"mode", "staged"}}), err("no-repo"));
    }

    // The own agent's keyless local provider: no key header, the answer cut to 4,000 bytes.
    loopback::Server provider;
    // The "é" would take bytes 4,000 and 4,001, so it goes whole and 3,999 letters remain.
    provider.script({{"/v1/chat/completions", {{"body", chat_answer(std::string(3999, 'a') + "é" + "tail")}}}});
    settings("config.json", {{"provider", "openai"}, {"model", " local-model "}, {"baseUrl", provider.url() + "/v1/"}});
    {
        testing_shell::DispatchProcess qm;
        EXPECT_EQ(summarize(qm, args), ok(std::string(3999, 'a')));
        ASSERT_EQ(provider.log().size(), 1u);
        const auto sent = provider.log().back();
        EXPECT_EQ(sent["path"], "/v1/chat/completions");
        EXPECT_FALSE(sent["headers"].contains("Authorization"));
        // Parsed first, so key order does not matter here, unlike in AsksAChatCompletionsProvider.
        EXPECT_EQ(json::parse(sent["body"].get<std::string>()),
                  json({{"model", " local-model "},
                        {"messages",
                         {{{"role", "system"}, {"content", git_summary::INSTRUCTIONS}},
                          {{"role", "user"}, {"content", changes}}}},
                        {"stream", false}}));
    }

    {  // A key never travels in the clear to another computer.
        loopback::Server proxy({"--proxy"});
        settings("config.json", {{"provider", "openai"}, {"model", "m"}, {"baseUrl", "http://192.0.2.1/v1"}});
        testing_shell::DispatchProcess qm({{"OPENAI_API_KEY", "sk-secret"}, {"http_proxy", proxy.url()}});
        EXPECT_EQ(summarize(qm, args), err(std::string(agent_config::KEY_OVER_PLAIN_HTTP)));
        EXPECT_TRUE(proxy.log().empty());
    }

    // A selected drafting tool is asked instead, with the instructions and the change text.
    settings("integrations.json", {{"setupComplete", true}, {"commitProvider", "claude"}});
    {
        // Selecting claude takes a consent on top of setupComplete; codex, selected below with the
        // same two fields, goes ahead without one.
        testing_shell::DispatchProcess qm;
        EXPECT_EQ(summarize(qm, args), err(std::string(ai_integrations::CONSENT_REQUIRED)));
    }
    settings("integrations.json", {{"setupComplete", true}, {"commitProvider", "codex"}});
    fake_agents::install(
        h, "codex", fake_agents::CODEX_SIGNED_IN,
        fake_agents::reply(
            R"({"type":"item.completed","item":{"type":"agent_message","text":"\n  feat: count to two \n"}})"));
    testing_shell::DispatchProcess qm;
    EXPECT_EQ(summarize(qm, args), ok("feat: count to two"));
    // The prompt travels through standard input, so a long diff does not run into the limits of a
    // command line.
    EXPECT_EQ(fake_agents::logged(h, "codex", "stdin"),
              std::string(git_summary::INSTRUCTIONS) + "\n\nSelected changes:\n" + changes);
    EXPECT_EQ(provider.log().size(), 1u);
}

}  // namespace

}  // namespace git_summary_test
