/*
 * Tests the relay that passes terminal events from one window to others, first as a plain name
 * check, then through a dispatch process fed JSON lines, and last by direct calls against a main
 * loop that is ending. In the dispatch tests each request carries an id, and the output mixes
 * emitted events with answers, so the order of lines shows whether delivery came before the
 * answer. The last test needs its own thread for the call, because the call waits for a delivery
 * that the main thread deliberately never runs.
 */
#include "common/events/terminal_event_relay.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "dispatch_process.hpp"
#include "recording_shell.hpp"
#include "support/runtime.hpp"

namespace common_events_terminal_event_relay_test {

using Json = nlohmann::json;

namespace {

// A null target leaves the key out of the arguments altogether, which the relay treats as a
// broadcast to "all".
Json relay(const std::string& event, const Json& target = nullptr) {
    Json args = {{"event", event}, {"payload", {{"windowLabel", "detached-1"}}}};
    if (!target.is_null()) args["target"] = target;
    return {{"cmd", "emit_terminal_event"}, {"args", args}};
}

}  // namespace

TEST(TerminalEventRelay, AcceptsOnlyTheThreeEventKinds) {
    // "pty-kill-" is matched as a prefix, so it passes alone or with any ending shown here, while
    // the two "terminal-" names must match exactly.
    const std::pair<const char*, bool> rows[] = {
        {"terminal-reattach", true},
        {"terminal-detached-state", true},
        {"pty-kill-", true},
        {"pty-kill-tab-7", true},
        {"pty-kill", false},
        {"pty-kill_x", false},
        {"Terminal-reattach", false},
        {"terminal-reattach ", false},
        {"", false},
    };
    for (const auto& [name, accepted] : rows) EXPECT_EQ(terminal_event_relay::is_relayed_event(name), accepted) << name;
}

TEST(TerminalEventRelay, EmitsBeforeAnsweringAndChecksNameThenTarget) {
    std::vector<Json> lines_in = {{{"open", "detached-3"}}};
    auto add = [&](int id, Json line) {
        line["id"] = id;
        lines_in.push_back(line);
    };
    add(1, relay("terminal-reattach", "main"));
    add(2, relay("pty-kill-x", "detached-3"));
    add(3, relay("bogus", "detached-3"));
    // Requests 4 and 5 differ only in the payload: an explicit null is a valid value and is
    // relayed, while a missing key is refused.
    add(4, {{"cmd", "emit_terminal_event"}, {"args", {{"event", "pty-kill-"}, {"payload", nullptr}}}});
    add(5, {{"cmd", "emit_terminal_event"}, {"args", {{"event", "pty-kill-"}}}});
    auto lines = testing_shell::run_dispatch(lines_in);

    // A missing line gives -1, which is less than any real index. The ASSERT_GE before each order
    // check is therefore needed, or an event that was never emitted could pass as having come
    // first.
    auto position = [&](const Json& wanted) {
        auto it = std::find(lines.begin(), lines.end(), wanted);
        return it == lines.end() ? -1 : int(it - lines.begin());
    };
    Json reattach = {{"event", "terminal-reattach"}, {"target", "main"}, {"payload", {{"windowLabel", "detached-1"}}}};
    Json kill = {{"event", "pty-kill-"}, {"target", "all"}, {"payload", nullptr}};
    ASSERT_GE(position(reattach), 0);
    EXPECT_LT(position(reattach), position({{"id", 1}, {"ok", nullptr}}));
    ASSERT_GE(position(kill), 0);
    EXPECT_LT(position(kill), position({{"id", 4}, {"ok", nullptr}}));
    EXPECT_GE(position({{"id", 2}, {"err", "unsupported terminal event target"}}), 0);
    // Request 3 has both a bad name and a bad target but gets the name error, which shows that the
    // name is checked first.
    EXPECT_GE(position({{"id", 3}, {"err", "unsupported terminal event"}}), 0);
    EXPECT_GE(position({{"id", 5},
                        {"err",
                         "invalid args `payload` for command `emit_terminal_event`: command emit_terminal_event "
                         "missing required key payload"}}),
              0);
    // Seven lines are two events plus five answers, so the three refused requests emitted nothing.
    EXPECT_EQ(lines.size(), 7u);
}

TEST(TerminalEventRelay, WithMainClosedOnlyTheTargetedCallFails) {
    auto lines = testing_shell::run_dispatch({
        {{"open", "detached-1"}},
        {{"close", "main"}},
        [] {
            auto l = relay("terminal-detached-state", "main");
            l["id"] = 1;
            // The request is sent as the detached window, since main has just been closed.
            l["window"] = "detached-1";
            return l;
        }(),
    });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (Json{{"id", 1}, {"err", "main window is closed"}}));

    lines = testing_shell::run_dispatch({
        {{"open", "detached-1"}},
        {{"close", "main"}},
        [] {
            auto l = relay("terminal-detached-state");
            l["id"] = 2;
            l["window"] = "detached-1";
            return l;
        }(),
    });
    // Without a target, the closed main window does not matter: the event goes out first and the
    // answer follows.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["event"], "terminal-detached-state");
    EXPECT_EQ(lines[1], (Json{{"id", 2}, {"ok", nullptr}}));
}

TEST(TerminalEventRelay, ADeliveryDroppedUnrunOrRefusedFailsTheCall) {
    runtime::init_main();
    testing_shell::RecordingShell shell;
    // This call blocks until its delivery is run or dropped, so it runs on a worker while this
    // thread controls the loop.
    auto call = std::async(std::launch::async, [&] {
        return terminal_event_relay::emit_terminal_event(app::AppHandle{&shell}, "pty-kill-1", nullptr, std::nullopt);
    });
    // Queued for a main loop that ends before running it: wait, running nothing, until the delivery
    // is pending on the loop.
    while (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop must end before get(): with the delivery still queued and nobody running it, get()
    // would wait forever.
    runtime::end_main();
    auto dropped = call.get();
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error(), "terminal event delivery stopped");

    auto refused =
        terminal_event_relay::emit_terminal_event(app::AppHandle{&shell}, "pty-kill-1", nullptr, std::nullopt);
    // This call starts after the loop ended, so it cannot be queued at all and reports a different
    // error from the delivery that was queued and then dropped.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the event loop has ended");
    EXPECT_TRUE(shell.emitted.empty());
}

}  // namespace common_events_terminal_event_relay_test
