// The four application tools in one process: their definitions, argument decoding and bounds,
// consent through the file tools' flow (answered as the page would, from another thread), and
// calls to a real application MCP server (tests/fixtures/fake-app-mcp as Lumenfold's server).

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "../../terminal/terminal_fixture.hpp"
#include "app_mcp_fixture.hpp"
#include "config/config.hpp"
#include "plugins/apps/app_mcp_sessions.hpp"
#include "plugins/apps/app_mcp_tools.hpp"
#include "plugins/apps/app_script.hpp"
#include "plugins/apps/app_watch.hpp"
#include "plugins/apps/apps.hpp"
#include "plugins/commands/file_commands.hpp"
#include "plugins/files/file_handles.hpp"
#include "plugins/files/file_wait.hpp"
#include "plugins/files/files.hpp"
#include "plugins/gateway/caller_identity.hpp"
#include "support/json.hpp"
#include "test_files.hpp"

namespace plugins_app_tools_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace file_runtime = plugins::file_runtime;
using plugins::file_consent::ConsentDecision;

namespace {

const app::CallingWindow MAIN{"main"};
const fs::path FIXTURE = app_mcp_fixture::FAKE_SERVER;
// The failure as call returns it, after the surrounding tool result has been taken off.
const Json NOT_AUTHORIZED = {
    {"code", "not-authorized"},
    {"message", "Application scripting requires an allowed client and a live terminal with a project folder."}};

// A protocol error gets the member "rpc" in place of "code", so a comparison cannot take it for a
// failure reported by a tool.
Json outcome(const std::variant<Json, plugins::context::RpcError>& answer) {
    if (auto* error = std::get_if<plugins::context::RpcError>(&answer))
        return {{"rpc", error->code}, {"message", error->message}};
    return std::get<Json>(answer);
}

// Puts the tool's name into the parameters and sends the listing and script tools to one module,
// any other name to the second. The default deliver drops the consent request, so nobody answers
// it: use it where consent is already given or where the call ends before asking.
Json call(
    const std::string& tool, const Json& params, const file_runtime::ScopeRef& scope,
    const plugins::file_consent::Deliver& deliver = [](const Json&) {}) {
    Json with_name = params;
    with_name["name"] = tool;
    auto answer = tool == "quillmark_list_apps" || tool == "quillmark_app_script"
                      ? plugins::apps::call(with_name, scope, deliver)
                      : plugins::app_mcp_tools::call(with_name, scope, deliver);
    Json out = outcome(answer);
    // A failed result is reduced to its structured content, the code and message. Successes, and
    // failures without structured content, are returned whole.
    return out.contains("structuredContent") && out["isError"] == true ? out["structuredContent"] : out;
}

// -32602 is JSON-RPC's code for invalid parameters.
Json rpc(const std::string& message) { return {{"rpc", -32602}, {"message", message}}; }

class AppTools : public TerminalTest {
protected:
    // Starts from the base fixture, then resets the shared file runtime so that no consent or
    // scope from an earlier test remains. Two applications are prepared: lumenfold, found through
    // its files and served by the fake server, and "tool", known from the configuration alone.
    void SetUp() override {
        TerminalTest::SetUp();
        plugins::terminal::set_registry({pty::session_for_pid, pty::session_exists});
        plugins::file_handles::install();
        **file_runtime::lock() = file_runtime::FileRuntime{};
        root = dir.path() / "proj";
        fs::create_directories(root);
        const auto bin = dir.path() / ".local/bin";
        fs::create_directories(bin);
        fs::create_symlink(FIXTURE, bin / "lumenfold-cli");
        testing_shell::write(bin / "lumenfold", "#!/bin/sh\nexit 0\n");
        fs::permissions(bin / "lumenfold", fs::perms::owner_all);
        tool = dir.path() / "tool";
        testing_shell::write(tool, "#!/bin/sh\nexit 0\n");
        fs::permissions(tool, fs::perms::owner_all);
        // The added entry names a program and a progId but no MCP server, so it is listed with
        // driver "none" and serves the refusal and script tests.
        testing_shell::write(
            *config::path(),
            Json{{"applications",
                  {{"add",
                    {{{"id", "tool"}, {"name", "Tool"}, {"progId", "Tool.App"}, {"executable", tool.string()}}}}}}}
                .dump());
    }
    // The order matters: the workers still use the app and the file runtime, so they are joined
    // before either is reset, and the servers are stopped before the base fixture takes down its
    // part.
    void TearDown() override {
        for (auto& worker : workers) worker.join();
        plugins::app_mcp_sessions::end_all();
        **file_runtime::lock() = file_runtime::FileRuntime{};
        plugins::file_handles::uninstall();
        TerminalTest::TearDown();
    }

    // Builds what the tools demand before they do anything: a live terminal tied to a project
    // folder. The terminal must exist before sync names it, and the scope can be fetched after
    // that. Its sleep of 60 s keeps it alive during the test.
    file_runtime::ScopeRef live_scope() {
        EXPECT_TRUE(ensure("t1", {"-c", "sleep 60"}));
        auto runtime = *file_runtime::lock();
        runtime->set_enabled(true);
        EXPECT_TRUE(runtime->sync({{"t1", "p-1", root.string()}}, {}));
        return *runtime->scope("t1");
    }

    // Answers each consent request with `decision`, after `before` runs, as the page does.
    plugins::file_consent::Deliver consenting(
        ConsentDecision decision, std::function<void()> before = [] {}) {
        // Called with the request while the tool call waits for an answer, so the reply comes from
        // another thread. That thread takes its own copy of the request, because the reference
        // need not outlive this callback.
        return [this, decision, before](const Json& request) {
            {
                std::lock_guard lock(mutex);
                delivered.push_back(request);
            }
            // before runs ahead of the reply, which lets a test move a clock while the question is
            // still open. The thread is kept in workers for TearDown to join.
            workers.emplace_back([this, decision, before, request] {
                before();
                (void)plugins::file_commands::plugin_file_consent_reply(app, request["requestId"], decision, MAIN);
            });
        };
    }

    fs::path root;
    fs::path tool;
    std::mutex mutex;
    // Requests passed to a consenting callback; its size tells how often such a callback was
    // asked.
    std::vector<Json> delivered;
    // A deque, so adding a thread leaves those already stored where they are.
    std::deque<std::thread> workers;
};

}  // namespace

TEST(AppToolDefinitions, AreWrittenExactlyWithSortedKeys) {
    // Fixes the guide's length in bytes, so an accidental edit of the text is noticed.
    EXPECT_EQ(plugins::apps::APPS_GUIDE.size(), 1589u);
    auto apps = plugins::apps::tools();
    auto mcp = plugins::app_mcp_tools::tools();
    ASSERT_EQ(apps.size(), 2u);
    ASSERT_EQ(mcp.size(), 2u);
    EXPECT_EQ(apps[0]["name"], "quillmark_list_apps");
    EXPECT_EQ(apps[1]["name"], "quillmark_app_script");
    EXPECT_EQ(mcp[0]["name"], "quillmark_app_tools");
    EXPECT_EQ(mcp[1]["name"], "quillmark_app_call");
    // Below, the guide is escaped as JSON and loses its opening quote, because the literal before
    // it has already opened the description string. Its closing quote then ends the description.
    const std::string guide(plugins::apps::APPS_GUIDE);
    EXPECT_EQ(mcp[0].dump(),
              R"({"annotations":{"destructiveHint":false,"openWorldHint":false,"readOnlyHint":true},)"
              R"("description":"List the tools of an installed application that has its own MCP server (driver )"
              R"(\"mcp\" in quillmark_list_apps). )" +
                  Json(guide).dump().substr(1) +
                  R"(,"inputSchema":{"additionalProperties":false,"properties":{"app":{"maxLength":64,)"
                  R"("minLength":1,"type":"string"}},"required":["app"],"type":"object"},)"
                  R"("name":"quillmark_app_tools"})");
    EXPECT_EQ(mcp[1]["inputSchema"]["properties"]["timeoutSeconds"].dump(),
              R"({"description":"Seconds the request may take (default 120).","maximum":240,"minimum":5,)"
              R"("type":"integer"})");
    EXPECT_EQ(apps[0]["inputSchema"].dump(),
              R"({"additionalProperties":false,"properties":{"refresh":{"type":"boolean"}},"type":"object"})");
    EXPECT_EQ(mcp[1]["inputSchema"]["required"], Json::array({"app", "tool"}));
    // The guide is attached to the listing tool's description and not repeated in this one.
    EXPECT_FALSE(mcp[1]["description"].get<std::string>().ends_with(guide));
}

// Without a scope: the decoders' fixed texts first, else the not-authorized failure.
TEST(AppToolArguments, RefusalsAndTheMissingScope) {
    // Exactly 64 KiB, the largest script accepted; one more byte gets the size error.
    const std::string script_64k(65536, 's');
    const Json none;
    struct Case {
        std::string tool;
        Json params;
        Json expected;
    };
    // The same text covers a missing "arguments" member, an unknown name, a null or wrongly typed
    // flag and too many positional values. An empty array passes, since the flag may be left out.
    const Json list_error = rpc("Expected an optional refresh flag.");
    const Json script_error = rpc("Expected app and script.");
    const Json mcp_error = rpc("Expected app, and for a call its tool and arguments.");
    // Arguments may be an object or an array taken by position: ["a", "s", null] means app a,
    // script s and no time limit. The MCP tools refuse an empty array, since app is required, and
    // five values, one more than they take. A time limit of 999 is accepted here and reduced
    // later, while 2.5 and -1 are refused.
    const std::vector<Case> cases = {
        {"quillmark_list_apps", Json::object(), list_error},  // no "arguments" member
        {"quillmark_list_apps", {{"arguments", {{"refresh", nullptr}}}}, list_error},
        {"quillmark_list_apps", {{"arguments", {{"refresh", 1}}}}, list_error},
        {"quillmark_list_apps", {{"arguments", {{"timeout", 5}}}}, list_error},
        {"quillmark_list_apps", {{"arguments", {true, false}}}, list_error},
        {"quillmark_list_apps", {{"arguments", Json::array()}}, NOT_AUTHORIZED},
        {"quillmark_list_apps", {{"arguments", {{"refresh", true}}}}, NOT_AUTHORIZED},
        {"quillmark_app_script", {{"arguments", {{"app", "a"}}}}, script_error},
        {"quillmark_app_script", {{"arguments", Json::array()}}, script_error},
        {"quillmark_app_script",
         {{"arguments", {{"app", "a"}, {"script", "s"}, {"timeoutSeconds", 2.5}}}},
         script_error},
        {"quillmark_app_script",
         {{"arguments", {{"app", "a"}, {"script", "s"}, {"timeoutSeconds", -1}}}},
         script_error},
        {"quillmark_app_script",
         {{"arguments", {{"app", "a"}, {"script", script_64k + "x"}}}},
         rpc("The script is larger than 64 KiB.")},
        {"quillmark_app_script", {{"arguments", {{"app", "a"}, {"script", script_64k}}}}, NOT_AUTHORIZED},
        {"quillmark_app_script", {{"arguments", {"a", "s", nullptr}}}, NOT_AUTHORIZED},
        {"quillmark_app_script",
         {{"arguments", {{"app", "a"}, {"script", "s"}, {"timeoutSeconds", 999}}}},
         NOT_AUTHORIZED},
        {"quillmark_app_tools", Json::object(), mcp_error},
        {"quillmark_app_tools", {{"arguments", Json::array()}}, mcp_error},
        {"quillmark_app_tools", {{"arguments", {"a", "t", Json::object(), 5, 6}}}, mcp_error},
        {"quillmark_app_tools", {{"arguments", {{"app", "a"}, {"arguments", Json::array()}}}}, mcp_error},
        {"quillmark_app_call", {{"arguments", {{"app", "a"}, {"timeout", 5}}}}, mcp_error},
        {"quillmark_app_call", {{"arguments", {{"app", "a"}}}}, NOT_AUTHORIZED},  // the scope check comes first
        {"quillmark_app_call",
         {{"arguments", {{"app", "a"}, {"tool", nullptr}, {"timeoutSeconds", nullptr}}}},
         NOT_AUTHORIZED},
    };
    // The scope is null throughout, so arguments that decode properly end in NOT_AUTHORIZED. That
    // answer therefore shows that decoding succeeded, and no terminal or server is needed.
    for (const auto& c : cases) EXPECT_EQ(call(c.tool, c.params, nullptr), c.expected) << c.tool << " " << c.params;
}

TEST(AppToolArguments, BudgetsAndConsentTexts) {
    using std::chrono::seconds;
    // No value means 120 s; others are brought into the range 5 to 240, so 0 becomes 5, 7 stays
    // and 999 becomes 240.
    EXPECT_EQ(plugins::app_watch::budget(std::nullopt), seconds(120));
    EXPECT_EQ(plugins::app_watch::budget(0), seconds(5));
    EXPECT_EQ(plugins::app_watch::budget(7), seconds(7));
    EXPECT_EQ(plugins::app_watch::budget(999), seconds(240));

    // 4000 characters but 4001 bytes, because the accented letter takes two in UTF-8. It comes
    // back whole, so the limit counts characters; with one more letter the text is cut to 4000,
    // followed by a line feed and an ellipsis.
    const std::string four_thousand = std::string(3999, 'a') + "\u00e9";
    EXPECT_EQ(plugins::apps::excerpt(four_thousand), four_thousand);
    EXPECT_EQ(plugins::apps::excerpt(four_thousand + "\u00e9"), four_thousand + "\n\u2026");
    EXPECT_EQ(plugins::app_script::NO_DRIVER.size(), 152u);

    // Another program or another class is another key; the executable is compared as written.
    using plugins::app_discovery::App;
    // Varies the two parts that must change the key and keeps id and name fixed.
    const auto key = [](std::string prog_id, std::string exe) {
        return plugins::apps::key(App{"tool", "Tool", std::move(prog_id), std::move(exe), std::nullopt});
    };
    // 13 more than the id: the "#" and 12 characters after it, 17 in all for "tool".
    EXPECT_EQ(key("Tool.App", "/opt/tool").size(), std::string("tool").size() + 13);
    EXPECT_TRUE(key("Tool.App", "/opt/tool").starts_with("tool#"));
    EXPECT_EQ(key("Tool.App", "/opt/tool"), key("Tool.App", "/opt/tool"));
    // The paths differ in one capital letter, and that is enough for a new key, so a consent given
    // for one does not cover the other.
    EXPECT_NE(key("Tool.App", "/opt/tool"), key("Tool.App", "/opt/Tool"));
    EXPECT_NE(key("Tool.App", "/opt/tool"), key("Tool.Other", "/opt/tool"));
}

TEST_F(AppTools, ListToolsAndCallThemAfterConsent) {
    auto scope = live_scope();
    auto listed = call("quillmark_list_apps", {{"arguments", Json::object()}}, scope);
    ASSERT_EQ(listed["isError"], false) << listed;
    // The detected application comes first and the configured one after it.
    EXPECT_EQ(listed["structuredContent"]["apps"][0]["driver"], "mcp");
    EXPECT_EQ(listed["structuredContent"]["apps"][1], (Json{{"driver", "none"},
                                                            {"executable", tool.string()},
                                                            {"id", "tool"},
                                                            {"name", "Tool"},
                                                            {"progId", "Tool.App"}}));

    // A Session answer holds for this terminal, so the later calls for lumenfold can do without a
    // consenting callback.
    auto tools = call("quillmark_app_tools", {{"arguments", {{"app", "lumenfold"}}}}, scope,
                      consenting(ConsentDecision::Session));
    ASSERT_EQ(tools["isError"], false) << tools;
    EXPECT_EQ(tools["structuredContent"]["app"], "lumenfold");
    EXPECT_EQ(tools["structuredContent"]["tools"].size(), 2u);
    ASSERT_EQ(delivered.size(), 1u);
    // A detected application is asked for under its plain id; one added by configuration gets the
    // hashed key. There is no script to show for a listing.
    EXPECT_EQ(delivered[0]["subject"], "app:lumenfold");
    EXPECT_FALSE(delivered[0].contains("script"));

    // Answered once per terminal: no further request. The application's own result passes through;
    // any other value is wrapped.
    EXPECT_EQ(call("quillmark_app_call", {{"arguments", {{"app", "lumenfold"}, {"tool", "content"}}}}, scope),
              (Json{{"content", {{{"type", "text"}, {"text", "own"}}}}, {"isError", true}}));
    // The echo result has no "content" of its own, so it is wrapped, and the server's value is
    // then found under structuredContent.
    auto echoed = call("quillmark_app_call",
                       {{"arguments", {{"app", "lumenfold"}, {"tool", "echo"}, {"arguments", {{"a", 1}}}}}}, scope);
    EXPECT_EQ(echoed["structuredContent"]["echo"], (Json{{"a", 1}}));
    EXPECT_EQ(echoed["isError"], false);
    // The server's empty message is kept and not replaced by a default text.
    EXPECT_EQ(call("quillmark_app_call", {{"arguments", {{"app", "lumenfold"}, {"tool", "error-empty"}}}}, scope),
              (Json{{"code", "app-failed"}, {"message", ""}}));
    // With a scope the missing tool is finally reported. The same arguments without a scope gave
    // the not-authorized failure, as that check comes earlier.
    EXPECT_EQ(call("quillmark_app_call", {{"arguments", {{"app", "lumenfold"}}}}, scope),
              rpc("Expected the tool to run."));
    EXPECT_EQ(call("quillmark_app_call", {{"arguments", {{"app", "Lumenfold"}, {"tool", "echo"}}}}, scope),
              (Json{{"code", "unknown-app"},
                    {"message", "No scriptable application \"Lumenfold\". Call quillmark_list_apps first."}}));
    // The two refusals mirror each other: an application without a server is sent to the script
    // tool, and one with a server to the MCP tools.
    EXPECT_EQ(call("quillmark_app_tools", {{"arguments", {{"app", "tool"}}}}, scope),
              (Json{{"code", "wrong-driver"},
                    {"message", "Tool is driven with quillmark_app_script (its none automation)."}}));
    EXPECT_EQ(call("quillmark_app_script", {{"arguments", {{"app", "lumenfold"}, {"script", "x"}}}}, scope),
              (Json{{"code", "wrong-driver"},
                    {"message",
                     "Lumenfold is driven through its own MCP server: use quillmark_app_tools and "
                     "quillmark_app_call."}}));
    EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(AppTools, ConsentTimeCountsAgainstTheBudget) {
    auto scope = live_scope();
    // Moves the watch clock by 118.5 s before consent is given. Of the default 120 s, 1.5 s remain
    // for the server, which the message reports as 1 s.
    auto late =
        consenting(ConsentDecision::Session, [] { plugins::app_watch::advance(std::chrono::milliseconds(118'500)); });
    EXPECT_EQ(call("quillmark_app_call", {{"arguments", {{"app", "lumenfold"}, {"tool", "sleep"}}}}, scope, late),
              (Json{{"code", "timed-out"},
                    {"message",
                     "The application did not answer within 1 s; the next request starts its server "
                     "again (retry with a larger timeoutSeconds if the work is long)."}}));
}

TEST_F(AppTools, AnAddedApplicationIsAskedForUnderItsHashedKeyWithTheScript) {
    auto scope = live_scope();
    // 4001 characters, one over the excerpt's limit, so the consent request must show a shortened
    // script.
    const std::string script = std::string(4000, 'x') + "y";
    // Consent is asked for and granted before the lack of a driver is reported, which is why a
    // request is delivered even though the script cannot run.
    EXPECT_EQ(call("quillmark_app_script", {{"arguments", {{"app", "tool"}, {"script", script}}}}, scope,
                   consenting(ConsentDecision::Session)),
              (Json{{"code", "script-failed"}, {"message", plugins::app_script::NO_DRIVER}}));
    ASSERT_EQ(delivered.size(), 1u);
    // Computed from the same values as the configured entry. A change to any value that goes into
    // the key would therefore make the user be asked again.
    EXPECT_EQ(delivered[0]["subject"], "app:" + plugins::apps::key({"tool", "Tool", "Tool.App", tool.string(), {}}));
    EXPECT_EQ(delivered[0]["script"], std::string(4000, 'x') + "\n\u2026");
    // The request tells the user that this application comes from the configuration and was not
    // detected.
    EXPECT_NE(delivered[0].dump().find("Tool (from quillmark.json)"), std::string::npos) << delivered[0];
}

TEST_F(AppTools, ListingsStopAtTwentyPagesAndARefusalIsPassedOn) {
    ::setenv("FAKE_APP_MCP", "endless-pages", 1);
    // The mode variable is set before this point because a server inherits its environment when it
    // starts, and the first allowed call starts it.
    auto scope = live_scope();
    EXPECT_EQ(
        call("quillmark_app_tools", {{"arguments", {{"app", "lumenfold"}}}}, scope, consenting(ConsentDecision::Deny)),
        (Json{{"code", "not-authorized"},
              {"message", "The user did not allow agents to control Lumenfold for this terminal."}}));
    // Moves the file tools' clock and does not sleep. Without it the refusal would still hold, and
    // the next call would be refused without a new question.
    plugins::file_wait::advance(std::chrono::seconds(31));  // past the refusal's 30 s
    auto tools = call("quillmark_app_tools", {{"arguments", {{"app", "lumenfold"}}}}, scope,
                      consenting(ConsentDecision::Session));
    // The server goes on offering further pages, so 20 tools means that the listing stopped at its
    // own page limit.
    EXPECT_EQ(tools["structuredContent"]["tools"].size(), 20u) << tools;

    // A server whose listing has no "tools" array lists nothing.
    ::setenv("FAKE_APP_MCP", "no-tools", 1);
    // The running server still has the old mode in its environment. Stopping it makes the next
    // call start one that sees "no-tools".
    plugins::app_mcp_sessions::end_all();
    // The Session consent belongs to the terminal and not to the server process, so no new answer
    // is needed after the restart.
    tools = call("quillmark_app_tools", {{"arguments", {{"app", "lumenfold"}}}}, scope);
    EXPECT_EQ(tools["structuredContent"], (Json{{"app", "lumenfold"}, {"tools", Json::array()}})) << tools;
}

}  // namespace plugins_app_tools_test
