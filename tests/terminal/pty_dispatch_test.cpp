// The terminal commands through the real qm-dispatch child: arguments decoded by the dispatcher,
// work on the pool, answers and "pty-" events as the page receives them.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "dispatch_process.hpp"
#include "support/encoding.hpp"
#include "temp_dir.hpp"

namespace terminal_pty_dispatch_test {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Each test gets its own driver process and its own folder. Lines read while waiting for something
// else gather in qm.seen, so the helpers look there before they wait for new ones.
class PtyDispatch : public ::testing::Test {
protected:
    // Declared before qm, whose initializer uses its path. Members are destroyed in reverse order,
    // so the folder also outlives the driver object.
    testing_shell::TempDir dir;
    testing_shell::DispatchProcess qm{{{"HOME", dir.path().string()},
                                       {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                       {"XDG_CONFIG_HOME", (dir.path() / "config").string()}}};
    int next_id = 1;

    // Sends one command under a fresh id and waits for the answer with that id. If none comes in
    // time, the result holds neither ok nor err but a timeout key naming the command, which shows
    // up in a failed comparison.
    json call(const std::string& cmd, json args, std::chrono::milliseconds timeout = 60s) {
        int id = next_id++;
        qm.send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
        auto answer = qm.answer(id, timeout);
        return answer ? *answer : json{{"timeout", cmd}};
    }

    // Whether the event came, among the lines already read or within the timeout.
    bool saw_event(const std::string& name, std::chrono::milliseconds timeout = 60s) {
        // The lines are only looked at, not removed, so output_until_exit can still collect the
        // same events later.
        for (const auto& line : qm.seen)
            if (line.value("event", "") == name) return true;
        return qm.event(name, timeout).has_value();
    }

    // Output of the terminal (events already seen first), until its exit event; `pause` between
    // lines makes delivery slow.
    std::string output_until_exit(const std::string& id, std::chrono::milliseconds pause = 0ms) {
        std::string out;
        bool exited = false;
        auto take = [&](const json& line) {
            if (line.value("event", "") == "pty-data-" + id) {
                // Once output has been collected, more data after the exit event is a failure.
                EXPECT_TRUE(out.empty() || !exited);
                // Each event is decoded on its own and appended in the order of arrival, so a lost
                // or swapped event shows in the result.
                out += base64::decode(line["payload"]["data"].get<std::string>()).value();
            }
            if (line.value("event", "") == "pty-exit-" + id) {
                EXPECT_EQ(line["payload"], json::object());
                exited = true;
            }
        };
        for (const auto& line : qm.seen) take(line);
        // Cleared so that a second call does not count these events again. They have to be taken
        // before the loop below, since they came earlier than anything next can return.
        qm.seen.clear();
        while (!exited) {
            auto line = qm.next(60s);
            // A minute without any line gives up; the check after the loop then reports the
            // missing exit, and the output so far is returned.
            if (!line) break;
            take(*line);
            std::this_thread::sleep_for(pause);
        }
        EXPECT_TRUE(exited) << id;
        return out;
    }
};

// The env key has to be present even when the list is empty, whereas cwd can be null or left out.
json ensure_args(const std::string& id, const std::string& script) {
    return {
        {"sessionId", id}, {"shell", "/bin/sh"}, {"args", {"-c", script}}, {"cwd", nullptr}, {"env", json::array()}};
}

}  // namespace

TEST_F(PtyDispatch, StreamsTheTerminalEnvironmentThenExits) {
    auto answer =
        call("pty_ensure", ensure_args("t-1", R"(printf "%s|%s|%s" "$TERM" "$TERM_PROGRAM" "$QUILLMARK_TERMINAL")"));
    EXPECT_EQ(answer["ok"], (json{{"permissionsOff", false}}));
    EXPECT_EQ(output_until_exit("t-1"), "xterm-256color|Quillmark|t-1");

    // This refusal comes from the terminal code, the next one from decoding the arguments before
    // the command runs; a write to an unknown terminal is no error at all.
    EXPECT_EQ(call("pty_ensure", ensure_args("-bad", "true"))["err"], "invalid terminal identity");
    EXPECT_EQ(call("pty_ensure", {{"sessionId", "x"}, {"shell", "/bin/sh"}, {"args", json::array()}})["err"],
              "invalid args `env` for command `pty_ensure`: command pty_ensure missing required key env");
    EXPECT_EQ(call("pty_write", {{"sessionId", "nobody"}, {"data", "x"}})["ok"], nullptr);
}

TEST_F(PtyDispatch, ReusesALiveTerminalReplaysItAndKillsIt) {
    // Raw mode without echo lets the output through unchanged, and the sleep keeps the shell alive
    // for the calls that follow.
    EXPECT_TRUE(call("pty_ensure", ensure_args("live", "stty raw -echo; printf ready; sleep 30")).contains("ok"));
    // Waits for the first output, because a replay of a terminal that has shown nothing answers
    // null.
    ASSERT_TRUE(saw_event("pty-data-live"));
    // Starting these arguments would report permissionsOff as true, so the false below shows that
    // the running terminal was kept.
    auto again = call("pty_ensure", {{"sessionId", "live"},
                                     {"shell", "/bin/sh"},
                                     {"args", {"-c", "claude --dangerously-skip-permissions"}},
                                     {"env", json::array()},
                                     {"parseJsonl", nullptr},
                                     {"killOnAgentEnd", nullptr}});
    EXPECT_EQ(again["ok"], (json{{"permissionsOff", false}}));  // the first session, not started again

    auto replay = call("pty_replay", {{"sessionId", "live"}});
    ASSERT_TRUE(replay.contains("ok")) << replay;
    // No mode was switched on, so the record is just the sequence that resets the modes, followed
    // by the text.
    EXPECT_EQ(base64::decode(replay["ok"]["data"].get<std::string>()).value(),
              "\x1b[?1;9;66;1000;1002;1003;1004;1006;1016;2004lready");
    EXPECT_EQ(replay["ok"]["historical"], false);
    EXPECT_EQ(replay["ok"]["size"], (json{{"cols", 2000}, {"rows", 24}}));
    // The first replay marks the terminal, so a second one with no new start in between is
    // historical.
    EXPECT_EQ(call("pty_replay", {{"sessionId", "live"}})["ok"]["historical"], true);
    EXPECT_EQ(call("pty_busy_count", json::object())["ok"], 1);  // its shell waits on a program (sleep)

    // Hang-up ends it at once; the answer comes within the kill's bound of about two seconds.
    EXPECT_EQ(call("pty_kill", {{"sessionId", "live"}}, 60s)["ok"], nullptr);
    EXPECT_TRUE(saw_event("pty-exit-live", 60s));
    // The kill also forgets the id, so the replay is null as for a terminal that never existed.
    EXPECT_EQ(call("pty_replay", {{"sessionId", "live"}})["ok"], nullptr);
}

TEST_F(PtyDispatch, LargeOutputArrivesCompleteAndInOrderWhileDeliveryIsSlow) {
    std::string bytes(300000, '\0');
    // The values run from 0 to 250 and start over, so control bytes and newlines are included and
    // a dropped or swapped piece generally breaks the pattern. The last of the 300000 bytes is 54,
    // since 299999 % 251 = 54.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    auto file = dir.path() / "big.bin";
    // The temporary stream closes at the end of this statement, so the file is complete before cat
    // opens it.
    std::ofstream(file, std::ios::binary) << bytes;
    // Without raw mode the terminal would turn each newline into a carriage return and a newline,
    // and the bytes would not match.
    ASSERT_TRUE(call("pty_ensure", ensure_args("big", "stty raw -echo; cat '" + file.string() + "'")).contains("ok"));
    // The pause follows each line read, so the driver produces output faster than the test takes
    // it and has to hold it back without losing any.
    EXPECT_EQ(output_until_exit("big", 20ms), bytes);
}

}  // namespace terminal_pty_dispatch_test
