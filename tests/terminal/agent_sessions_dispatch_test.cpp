// Agent sessions through the real qm-dispatch child: the own agent's JSON-lines stream, conversations
// resumed from session reports in real shells, and the pane snapshot over real process trees. The
// agents are stand-ins: the fake own agent beside a link of qm-dispatch, and small sh scripts on a
// temporary PATH named after the CLI agents that print their arguments and folder and report the
// way the hooks do.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../agent/own_agent_fixture.hpp"
#include "dispatch_process.hpp"
#include "support/encoding.hpp"
#include "temp_dir.hpp"
#include "terminal/launch_profiles.hpp"
#include "test_files.hpp"

namespace terminal_agent_sessions_dispatch_test {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

void write_file(const std::filesystem::path& path, const std::string& text, bool executable = false) {
    testing_shell::write(path, text);
    if (executable) ::chmod(path.c_str(), 0755);
}

// An agent stand-in: prints its arguments and folder, reports conversation `id` unless it is empty,
// then waits (a live agent) or exits.
std::string fake_agent(const std::string& name, const std::string& id, bool waits) {
    // Brackets around each argument keep the boundaries visible, so a path with spaces that was
    // split in two would show as two brackets.
    std::string script = "#!/bin/sh\nprintf '%s args:' " + name +
                         "\nfor a in \"$@\"; do printf ' [%s]' \"$a\"; done\n"
                         "printf ' in %s\\n' \"$(pwd)\"\n";
    // The report goes to a temporary name carrying the script's process id and is then renamed, so
    // a reader finds either no new report or a whole one.
    if (!id.empty())
        script += "printf '{\"agent\":\"" + name + "\",\"id\":\"" + id +
                  "\",\"cwd\":\"%s\"}' \"$(pwd)\" > \"$QUILLMARK_SESSION_REPORT.$$.tmp\"\n"
                  "mv \"$QUILLMARK_SESSION_REPORT.$$.tmp\" \"$QUILLMARK_SESSION_REPORT\"\n";
    // Keeps the process alive for tests that need a running agent in the terminal's process tree.
    if (waits) script += "sleep 60\n";
    return script;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    while (times-- > 0) out += text;
    return out;
}

// Gives each test its own home, data and config folders and a dispatch child that sees only those.
// Tests seed a session report if they need one, open a terminal with ensure(), and then read what
// the child sent from qm.seen.
class AgentSessions : public ::testing::Test {
protected:
    // The members, qm among them, are built before this body runs, so these files only have to be
    // in place by the time a test opens a terminal.
    AgentSessions() {
        write_file(bin / "claude", fake_agent("claude", "c-7", false), true);
        write_file(bin / "pi", fake_agent("pi", "", false), true);
        std::filesystem::create_directories(project);
        // The own provider: a keyless server on this computer.
        write_file(dir.path() / ".fernwick/agent/config.json",
                   R"({"provider":"openai","model":"fake-model","baseUrl":"http://127.0.0.1:9"})");
    }

    // Has to match the XDG_DATA_HOME handed to qm below, or the child would not find the seeded
    // reports.
    std::filesystem::path report(const std::string& id) {
        return dir.path() / "data" / "com.hollowbrook.app" / "terminal-sessions" / (id + ".json");
    }

    // Sends one command under a fresh id and waits for the answer with that id. On a timeout it
    // returns an object without "ok" or "err", so the caller's expectation fails and prints which
    // command got no answer.
    json call(const std::string& cmd, json args, std::chrono::milliseconds timeout = 60s) {
        int id = next_id++;
        qm.send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
        auto answer = qm.answer(id, timeout);
        return answer ? *answer : json{{"timeout", cmd}};
    }

    json ensure(const std::string& id, const std::string& shell, std::vector<std::string> args,
                json extra = json::object()) {
        json a = {
            {"sessionId", id}, {"shell", shell}, {"args", std::move(args)}, {"cwd", nullptr}, {"env", json::array()}};
        // Keys in `extra` win over the defaults above. The default cwd is null, so a terminal that
        // starts in the project folder got it from its report.
        a.update(extra);
        return call("pty_ensure", a);
    }

    // The terminal's output so far, read until `want` appears in it or the time runs out.
    std::string output_until(const std::string& id, const std::string& want, std::chrono::milliseconds timeout = 60s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The text is rebuilt from all the lines seen on each pass, so `want` is found even
            // when it is split over two data events. After the deadline the partial text is
            // returned, which is why callers check it again.
            std::string out;
            for (const auto& line : qm.seen)
                if (line.value("event", "") == "pty-data-" + id)
                    out += base64::decode(line["payload"]["data"].get<std::string>()).value();
            if (out.find(want) != std::string::npos || std::chrono::steady_clock::now() > deadline) return out;
            // The predicate matches nothing, so this only takes in new lines for up to 100 ms
            // before the next pass.
            qm.line_where([](const json&) { return false; }, 100ms);
        }
    }

    // Declared first because the paths and the child below are built from it; members are
    // destroyed in reverse order, so the folder also outlives the child.
    testing_shell::TempDir dir;
    std::filesystem::path bin = dir.path() / "bin";
    std::filesystem::path project = dir.path() / "project";
    std::filesystem::path agent = own_agent::fake_agent_at(dir.path() / "app" / "quillmark-agent");
    testing_shell::DispatchProcess qm{{{"HOME", dir.path().string()},
                                       {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                       {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                       {"SHELL", "/bin/sh"},
                                       {"PATH", bin.string() + ":/usr/bin:/bin"}},
                                      {},
                                      own_agent::dispatch_in(dir.path() / "app")};
    int next_id = 1;
};

}  // namespace

TEST_F(AgentSessions, OwnAgentStreamRendersLinesAndOrderedEventsAndEndsAfterAgentEnd) {
    // With killOnAgentEnd the terminal has to close by itself: the test never asks for it, yet
    // waits for pty-exit-own-1 below.
    EXPECT_TRUE(ensure("own-1", agent.string(), {"--sidecar", "--session-id", "own-1"},
                       {{"parseJsonl", true}, {"killOnAgentEnd", true}})
                    .contains("ok"));
    auto ready = qm.event("agent-event");
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ((*ready)["payload"]["type"], "sidecar_ready");
    EXPECT_EQ((*ready)["payload"]["cursor"], "[1;1R");  // the reader answered the cursor request
    EXPECT_EQ((*ready)["payload"]["session_id"], "own-1");
    const std::size_t at_ready = qm.seen.size();  // lines that came before the event
    EXPECT_TRUE(call("pty_write", {{"sessionId", "own-1"}, {"data", "{\"type\":\"prompt\",\"content\":\"hi\"}\n"}})
                    .contains("ok"));

    // Waiting for the exit first means the loop below runs over the complete output.
    ASSERT_TRUE(qm.line_where([](const json& l) { return l.value("event", "") == "pty-exit-own-1"; }, 60s).has_value());
    std::vector<std::string> types;
    std::string text;
    std::size_t banner_data = 0;
    // The ready event was already taken by qm.event, so the types collected here begin with
    // agent_start.
    for (std::size_t i = 0; i < qm.seen.size(); ++i) {
        const auto& line = qm.seen[i];
        if (line.value("event", "") == "agent-event") {
            EXPECT_EQ(line["target"], "all");
            EXPECT_EQ(line["payload"]["session_id"], "own-1");
            types.push_back(line["payload"]["type"]);
        }
        if (line.value("event", "") == "pty-data-own-1") {
            text += base64::decode(line["payload"]["data"].get<std::string>()).value();
            if (!banner_data && text.find("quillmark-agent") != std::string::npos) banner_data = i + 1;
        }
    }
    EXPECT_EQ(types, (std::vector<std::string>{"agent_start", "message_update", "message_update", "message_update",
                                               "tool_execution_start", "tool_execution_end", "turn_end", "message_end",
                                               "agent_end"}));
    EXPECT_GT(banner_data, at_ready);  // an event reaches the page before the text it renders
    // The prompt line shows up as coloured text but not among the event types. The four line ends
    // before "[error]" come from three events: one ends "-> done", two are from turn_end and one
    // opens the error line. The unclosed brace of "function f() {" must not hold back the tool
    // events after it.
    EXPECT_EQ(text,
              "quillmark-agent | fake-model | test\nType a message, or use Chat UI. Ctrl+C to exit.\n\n"
              "\r\n\x1b[36m\xe2\x9d\xaf hi\x1b[0m\r\nHello\n\n```js\nconsole.log(1);\n```\n"
              "function f() {\n\n[tool] bash...\n  -> done\n\n\n\n[error] " +
                  repeated("connection reset ", 20) + "\n\n");
}

TEST_F(AgentSessions, ShellTerminalResumesTheReportedConversationInItsFolder) {
    write_file(report("t-1"), R"({"agent":"claude","id":"c-7","cwd":")" + project.string() + "\"}");
    EXPECT_TRUE(ensure("t-1", "/bin/bash", {"--norc", "--noprofile"}).contains("ok"));
    // The script prints a bare "\n"; the terminal turns it into "\r\n" on output.
    const std::string resumed = "claude args: [--resume] [c-7] in " + project.string() + "\r\n";
    std::string out = output_until("t-1", resumed);
    EXPECT_NE(out.find(resumed), std::string::npos) << out;
    // The shell takes over afterwards, in the same folder.
    call("pty_write", {{"sessionId", "t-1"}, {"data", "echo \"after:$(pwd)\"\n"}});
    // The echoed command line contains "after:$(pwd)", so "after:/" can only match what the
    // command printed.
    out = output_until("t-1", "after:/");
    EXPECT_NE(out.find("after:" + project.string()), std::string::npos) << out;
}

// Both reports name the same conversation, and the second terminal must come up as a plain shell
// instead of opening it again.
TEST_F(AgentSessions, OnlyTheFirstOfTwoProfileTerminalsResumesAConversation) {
    auto profile = launch_profiles::host_command("/bin/sh", {}, (bin / "claude").string(), {"--model", "m"});
    for (const char* id : {"p-1", "p-2"}) write_file(report(id), R"({"agent":"claude","id":"c-7"})");
    EXPECT_TRUE(ensure("p-1", "/bin/sh", profile).contains("ok"));
    const std::string resumed = "claude args: [--resume] [c-7] in ";
    // Waiting here fixes the order: p-1 has resumed the conversation before p-2 is opened.
    EXPECT_NE(output_until("p-1", resumed).find(resumed), std::string::npos);
    EXPECT_TRUE(ensure("p-2", "/bin/sh", profile).contains("ok"));
    // The echo of the typed line shows the unexpanded sum, so "second-42" proves that the shell
    // itself ran the command.
    call("pty_write", {{"sessionId", "p-2"}, {"data", "echo second-$((6*7))\n"}});
    std::string out = output_until("p-2", "second-42");
    EXPECT_NE(out.find("second-42"), std::string::npos) << out;
    // Meaningful only after "second-42" has arrived, since a resumed agent would have printed its
    // line before the shell took input.
    EXPECT_EQ(out.find("claude args"), std::string::npos) << out;
}

TEST_F(AgentSessions, CraftedPiPathUnderFishRunsNothingExtra) {
    if (!std::filesystem::exists("/usr/bin/fish")) GTEST_SKIP() << "fish is not installed";
    // In fish, \' inside single quotes is an escaped quote, whereas in sh the backslash is literal
    // and the quote closes the string. Quoting this name by the sh rules would therefore let fish
    // run the "touch" in the middle.
    auto session = project / R"(s\'; touch pwned; echo '.jsonl)";
    write_file(session, "{}");
    json report_json = {{"agent", "pi"}, {"id", "p1"}, {"path", session.string()}, {"cwd", project.string()}};
    write_file(report("f-1"), report_json.dump());
    EXPECT_TRUE(ensure("f-1", "/usr/bin/fish", {"--no-config"}).contains("ok"));
    // The whole path has to arrive inside one pair of brackets, as a single argument.
    const std::string resumed = "pi args: [--session] [" + session.string() + "] in " + project.string() + "\r\n";
    std::string out = output_until("f-1", resumed);
    EXPECT_NE(out.find(resumed), std::string::npos) << out;
    // Gives a stray command time to create its file before its absence is checked; the relative
    // name would land in the project folder, where the terminal runs.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(std::filesystem::exists(project / "pwned"));
}

TEST_F(AgentSessions, SnapshotWritesReportsAndRefusesForAnAgentThatHasNotReported) {
    write_file(bin / "claude", fake_agent("claude", "", true), true);  // runs without reporting
    write_file(report("idle"), R"({"agent":"shell","id":"shell","cwd":")" + project.string() + "\"}");
    EXPECT_TRUE(ensure("idle", "/bin/sh", {}).contains("ok"));
    // The trailing "; true" keeps sh from replacing itself with its last command, so the sleep
    // stays a child of the shell. The agent terminal below uses the same form.
    EXPECT_TRUE(ensure("busy", "/bin/sh", {"-c", "sleep 60; true"}).contains("ok"));
    EXPECT_TRUE(ensure("agent", "/bin/sh", {"-c", "claude; true"}).contains("ok"));
    // The claude process must be running before the terminals are counted.
    output_until("agent", "claude args:");
    // "busy" and "agent" have a command running; "idle" sits at its prompt and is not counted.
    EXPECT_EQ(call("pty_busy_count", json::object())["ok"], 2);

    auto refused = call("pty_snapshot_sessions", json::object());
    EXPECT_EQ(refused["err"],
              "Could not save terminal agent: The open claude session has not reported its restore reference yet");

    // Plays the part of the agent's hook, which is all the refused snapshot was waiting for.
    write_file(report("agent"), R"({"agent":"claude","id":"c-9"})");
    EXPECT_TRUE(call("pty_snapshot_sessions", json::object()).contains("ok"));
    // The seeded file had "id" before "cwd"; the sorted keys show that the snapshot wrote this
    // report anew.
    EXPECT_EQ(testing_shell::read(report("idle")),
              R"({"agent":"shell","cwd":")" + project.string() + R"(","id":"shell"})");
    // A running command that is no known agent does not block the snapshot; it gets a placeholder
    // record with no folder.
    EXPECT_EQ(testing_shell::read(report("busy")), R"({"agent":"unreported","cwd":null,"id":"unreported"})");
    EXPECT_EQ(testing_shell::read(report("agent")), R"({"agent":"claude","id":"c-9"})");  // left as the agent wrote it
}

}  // namespace terminal_agent_sessions_dispatch_test
