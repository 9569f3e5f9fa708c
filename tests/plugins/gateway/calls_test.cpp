// View-backed calls: rendering and composing what the view reported, the pane's events, settling,
// trimming idle calls and the end of a terminal.

#include "plugins/gateway/calls.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace plugins_calls_test {

namespace {

using nlohmann::json;
using namespace plugins;

// Drives the calls functions as the gateway and a pane would. The first two tests are tables over
// render and compose, which need no started call; the others start a call for a terminal, feed it
// view events, and read it back through get, take_pending or settle. Started calls are found again
// by id outside the test that made them, so each of those tests uses its own terminal name and
// ends with that terminal released. The text below is the exact notice compose adds, with "P" as
// the plugin's name, when a settle ends without the view having been opened.
const std::string NOT_ON_SCREEN =
    "The P view is not on screen in Quillmark yet (its project may be in the background). It runs this call once "
    "the user opens it; until then this result may be incomplete.";

// Text items are joined by line breaks whether or not they name a type, items without text are
// skipped, and structuredContent follows as compact JSON on its own line.
TEST(Calls, RendersAReport) {
    EXPECT_EQ(calls::render(json{{"content", {{{"type", "text"}, {"text", "a"}}, {{"type", "image"}}, {{"text", "b"}}}},
                                 {"structuredContent", {{"x", 1}}}}),
              "a\nb\n{\"x\":1}");
    // Content that is not a list adds nothing, and a null structuredContent counts as absent, so
    // the result is empty rather than "null".
    EXPECT_EQ(calls::render(json{{"content", "x"}, {"structuredContent", nullptr}}), "");
    EXPECT_EQ(calls::render(json{{"structuredContent", {1}}}), "[1]");
    // The limit is 30,000 characters of text: exactly that many pass unchanged, and one more is
    // cut back to 30,000 before the notice is added.
    const std::string exact(30000, 'e');
    EXPECT_EQ(calls::render(json{{"content", {{{"text", exact}}}}}), exact);
    EXPECT_EQ(calls::render(json{{"content", {{{"text", exact + "x"}}}}}), exact + "\n\u2026 (truncated)");
    std::string wide;
    // Each of these characters takes two bytes in UTF-8, so 30,001 of them are 60,002 bytes and
    // the cut must fall at byte 60,000. A limit in bytes would keep only half of that.
    for (int i = 0; i < 30001; ++i) wide += "\u00e9";
    EXPECT_EQ(calls::render(json{{"content", {{{"text", wide}}}}}), wide.substr(0, 60000) + "\n\u2026 (truncated)")
        << "counted in characters, not bytes";
}

TEST(Calls, ComposesTheAgentsResult) {
    // The extra pair of braces matters: it makes content a list with one object in it, where one
    // pair fewer would make it the object itself.
    const json plugin_result = {{"content", {{{"text", "r"}, {"type", "text"}}}}, {"structuredContent", {{"s", 1}}}};
    const json report = {{"content", {{{"text", "seen"}}}}};
    struct Row {
        json result;
        std::optional<json> pending;
        std::optional<calls::Settled> settled;
        // Decides what happens to structuredContent once a text is added: the second row, with
        // false, loses it, and the third, with true, keeps it.
        bool schema;
        json expected;
    } rows[] = {
        // opened, no report: unchanged
        {plugin_result, std::nullopt, calls::Settled{std::nullopt, true}, false, plugin_result},
        {plugin_result,
         std::nullopt,
         calls::Settled{report, true},
         false,
         {{"content", {{{"text", "r"}, {"type", "text"}}, calls::text("The P view in Quillmark reported:\nseen")}}}},
        {plugin_result,
         std::nullopt,
         calls::Settled{std::nullopt, false},
         true,
         {{"content", {{{"text", "r"}, {"type", "text"}}, calls::text(NOT_ON_SCREEN)}},
          {"structuredContent", {{"s", 1}}}}},
        {nullptr,
         report,
         std::nullopt,
         false,
         {{"content", {calls::text("Since your last P call, the view in Quillmark reported:\nseen")}}}},
        {json{{"isError", true}}, std::nullopt, std::nullopt, false, {{"content", json::array()}, {"isError", true}}},
        {json::array({1}), report, calls::Settled{report, true}, false, json::array({1})},
        {json("text"), std::nullopt, std::nullopt, false, json("text")},
    };
    // A null result becomes an object holding just the added text, and an object without content
    // gets an empty list. An array or a string comes back as it is, even with reports at hand,
    // because it has no content to add to.
    for (const auto& row : rows)
        EXPECT_EQ(calls::compose(row.result, row.pending, row.settled, "P", row.schema), row.expected)
            << row.result.dump();
}

// Follows one call through its counters and flags: open_views counts panes, closed tells that none
// is left, and input opens the way for contexts.
TEST(Calls, PaneEventsMoveTheState) {
    auto [id, call] = calls::start("p", "events-terminal", std::nullopt, json::object());
    EXPECT_EQ(calls::get(id), call);
    // A close without an earlier open is accepted, but the unsigned count must stay at 0 instead
    // of wrapping round.
    EXPECT_TRUE(calls::view_event(*call, "closed", nullptr).has_value());
    EXPECT_EQ(call->state.open_views, 0u);
    EXPECT_TRUE(call->state.closed);
    // Two opens and one close leave 2 - 1 = 1 view, and opening again clears the closed flag set
    // above.
    for (const char* e : {"opened", "opened", "closed"}) ASSERT_TRUE(calls::view_event(*call, e, nullptr).has_value());
    EXPECT_EQ(call->state.open_views, 1u);
    EXPECT_FALSE(call->state.closed);
    // Event names are matched with their case, so "Opened" is as unknown as "bogus".
    EXPECT_EQ(calls::view_event(*call, "Opened", nullptr).error(), "Unknown view event");
    EXPECT_EQ(calls::view_event(*call, "bogus", nullptr).error(), "Unknown view event");

    // The event itself succeeds, so the pane sees no error, yet nothing is stored and nothing
    // becomes pending.
    ASSERT_TRUE(calls::view_event(*call, "context", json{{"early", true}}).has_value());
    EXPECT_FALSE(call->state.context) << "a context before the input is ignored";
    EXPECT_FALSE(calls::take_pending("p", "events-terminal"));
    ASSERT_TRUE(calls::view_event(*call, "input", nullptr).has_value());
    ASSERT_TRUE(calls::view_event(*call, "context", json{{"structuredContent", {{"shapes", json::array()}}}}));
    // An empty shapes list counts as an empty context, but it is still a report and is handed out
    // by take_pending like others.
    EXPECT_TRUE(calls::has_empty_context(*call));
    EXPECT_EQ(calls::take_pending("p", "events-terminal"), (json{{"structuredContent", {{"shapes", json::array()}}}}));
    EXPECT_FALSE(calls::take_pending("p", "events-terminal")) << "given once";

    // Releasing clears retained without touching the view count, which is still 1 from the events
    // above.
    ASSERT_TRUE(calls::view_event(*call, "released", nullptr));
    EXPECT_FALSE(call->state.retained);
    EXPECT_FALSE(call->state.closed) << "one pane still shows it";
    calls::release_terminal("events-terminal");
}

// Covers both ways a settle can end: with the view's last report, or early because its terminal is
// released from another thread.
TEST(Calls, SettlesAfterTheLastReportAndEndsWithTheTerminal) {
    auto [id, call] = calls::start("p", "settle-terminal", std::nullopt, json::object());
    ASSERT_TRUE(calls::view_event(*call, "opened", nullptr));
    ASSERT_TRUE(calls::view_event(*call, "input", nullptr));
    std::thread view([c = call] {
        (void)calls::view_event(*c, "context", json{{"n", 1}});
        // The pause puts the second report 100 ms after the first. A settle that returned on the
        // first one would give n = 1 and fail below.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)calls::view_event(*c, "context", json{{"n", 2}});
    });
    // Called before settling here; the second settle below goes without it and is ended by the
    // terminal instead.
    calls::upstream_finished(*call);
    auto settled = calls::settle(*call);
    view.join();
    // The settle may begin before the first report; it ends with the last one either way.
    EXPECT_EQ(settled.context, (json{{"n", 2}}));
    EXPECT_TRUE(settled.opened);
    // Settling consumes the report. If it stayed pending, the agent would read the same report
    // again with its next call.
    EXPECT_FALSE(calls::take_pending("p", "settle-terminal")) << "the settled report is not given again";

    // A settle in progress ends with the terminal; the held call refuses later events.
    auto [other_id, other] = calls::start("p", "settle-terminal", std::nullopt, json::object());
    ASSERT_TRUE(calls::view_event(*other, "opened", nullptr));
    // Releases the terminal from a second thread, because the main thread is by then blocked
    // inside settle.
    std::thread end([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        calls::release_terminal("settle-terminal");
    });
    auto released = calls::settle(*other);
    end.join();
    EXPECT_FALSE(released.context);
    // Both calls of the terminal are gone from the lookup, the settled one as well as the one that
    // was still waiting.
    EXPECT_FALSE(calls::get(id));
    EXPECT_FALSE(calls::get(other_id));
    // The test's own handle keeps the object alive after the lookup has dropped it, so a late pane
    // event gets an error instead of bringing the call back.
    EXPECT_EQ(calls::view_event(*other, "opened", nullptr).error(), "The source terminal has closed.");
}

TEST(Calls, KeepsAtMost64IdleCalls) {
    // Makes a call idle in two steps: the pane releases it and the call completes. The kept call
    // below goes through neither, so it stays out of the count.
    auto idle = [](const std::string& terminal) {
        auto [id, call] = calls::start("p", terminal, std::nullopt, json::object());
        (void)calls::view_event(*call, "released", nullptr);
        calls::complete(*call);
        return id;
    };
    auto [kept_id, kept] = calls::start("p", "trim-terminal", std::nullopt, json::object());  // retained, running
    std::vector<std::string> ids;
    for (int i = 0; i < 64; ++i) ids.push_back(idle("trim-terminal"));
    // There are now 65 calls in this terminal, one running and 64 idle, and the oldest idle one is
    // still found: running calls do not use up the limit.
    EXPECT_TRUE(calls::get(ids.front()));
    ids.push_back(idle("trim-terminal"));
    EXPECT_FALSE(calls::get(ids.front())) << "the 65th idle call drops the oldest";
    // Just one call is dropped for the 65th, so the second oldest must still be there.
    EXPECT_TRUE(calls::get(ids[1]));
    EXPECT_TRUE(calls::get(kept_id)) << "a running call is never trimmed";
    // The end of the terminal removes even the running call that trimming had to leave alone.
    calls::release_terminal("trim-terminal");
    EXPECT_FALSE(calls::get(kept_id));
}

}  // namespace

}  // namespace plugins_calls_test
