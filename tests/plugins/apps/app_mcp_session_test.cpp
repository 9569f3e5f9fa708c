// Application MCP sessions with a real server process (tests/fixtures/fake-app-mcp): the handshake,
// replies and failures, time-outs, cancellation by the agent, and that no process outlives its
// session.

#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_mcp_fixture.hpp"
#include "plugins/apps/app_cancel.hpp"
#include "plugins/apps/app_mcp_sessions.hpp"
#include "plugins/gateway/caller_identity.hpp"
#include "raw_socket.hpp"
#include "support/process_list.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace plugins_app_mcp_session_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace plugins;
using app_mcp_io::Failure;
using app_mcp_io::Seconds;
using app_mcp_session::Session;
using SessionRef = std::shared_ptr<Session>;
using Kind = Failure::Kind;

namespace {

const std::string FIXTURE = app_mcp_fixture::FAKE_SERVER.string();
using app_mcp_fixture::gone;
// Generous limit for requests that should be answered or ended by something other than time.
constexpr Seconds LONG{60};

// Terminals "t1" and "t2" live; any other id is gone.
class AppMcpSessions : public ::testing::Test {
protected:
    // The registry's second function decides whether a terminal id is live; the first stays null.
    // The log variable is set in this process and inherited by the servers it starts, so it must
    // be in place before the first open.
    AppMcpSessions() {
        plugins::terminal::set_registry({nullptr, [](std::string_view id) { return id == "t1" || id == "t2"; }});
        ::setenv("FAKE_APP_MCP_LOG", log.c_str(), 1);
        fs::create_directories(project);
    }
    // Sessions are kept outside the fixture, so they must be ended here. This body runs before the
    // members are destroyed, which means the servers are stopped while the log and project folder
    // still exist.
    ~AppMcpSessions() override { app_mcp_sessions::end_all(); }

    app_mcp::McpServer server(std::vector<std::string> modes = {}) const { return {FIXTURE, std::move(modes)}; }
    // Records a test failure and returns null when no session comes back, so callers check the
    // result before using it. The modes become the server's arguments and are part of what makes
    // it the same server: asking again with other modes replaces the running one.
    SessionRef open(const std::string& terminal = "t1", const std::string& app = "lumenfold",
                    const std::vector<std::string>& modes = {}) {
        auto got = app_mcp_sessions::session(terminal, app, server(modes), project);
        if (auto* failure = std::get_if<Failure>(&got)) ADD_FAILURE() << failure->message;
        return std::get_if<SessionRef>(&got) ? std::get<SessionRef>(got) : nullptr;
    }
    // A log that does not exist yet reads as an empty list.
    std::vector<std::string> logged() const {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Waits up to about 30 s. A matching line from an earlier request satisfies it at once, so the
    // text must be one that the awaited step is first to write.
    bool logged_line(const std::string& text) const {
        for (int i = 0; i < 600; ++i) {
            for (const auto& line : logged())
                if (line.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    testing_shell::TempDir dir;
    fs::path project = dir.path() / "project";
    fs::path log = dir.path() / "server.log";
};

// Folds both outcomes into one JSON value, so a test can compare a reply or a failure with a
// single EXPECT_EQ. A failure becomes its kind as a number plus its message.
json call(Session& session, const std::string& tool, Seconds limit = LONG) {
    auto got = session.request("tools/call", {{"name", tool}, {"arguments", json::object()}}, limit);
    if (auto* failure = std::get_if<Failure>(&got))
        return {{"failure", static_cast<int>(failure->kind)}, {"message", failure->message}};
    return std::get<json>(got);
}

// The same shape that call gives a failure. The empty default message suits kinds such as Stopped,
// which carry no text.
json failure(Kind kind, std::string message = {}) {
    return {{"failure", static_cast<int>(kind)}, {"message", std::move(message)}};
}

// The server's grandchild `sleep 300`.
std::uint32_t grandchild(pid_t server) {
    // Finds the process by parent id and name, so it must be called while the server lives: once
    // the parent is gone, the system gives the child another parent. Returns 0 if none appears
    // within about 30 s.
    for (int i = 0; i < 600; ++i) {
        for (const auto& process : process_list::read_all())
            if (process.parent == static_cast<std::uint32_t>(server) && process.name == "sleep") return process.pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

}  // namespace

TEST_F(AppMcpSessions, HandshakeThenOneServerPerTerminalAndApplication) {
    auto first = open("t1", "lumenfold", {"banner"});
    ASSERT_TRUE(first);
    EXPECT_EQ(call(*first, "echo")["cwd"], project.string());
    // A notification gets no reply to wait for, so the log is polled before its lines are read by
    // position.
    ASSERT_TRUE(logged_line("notifications/initialized"));
    auto lines = logged();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("start " + std::to_string(first->pid()) + " ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" " + project.string())) << lines[0];
    // The handshake uses request id 1, so a session's first tool call has id 2; the cancel test
    // below depends on that.
    EXPECT_EQ(lines[1], R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":)"
                        R"({"name":"Quillmark","version":"0.4.2"},"protocolVersion":"2025-06-18"}})");
    // No id member, which is what marks a JSON-RPC message as a notification.
    EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

    EXPECT_EQ(open("t1", "lumenfold", {"banner"}), first) << "the pair's server is reused";
    auto other_terminal = open("t2", "lumenfold", {"banner"});
    ASSERT_TRUE(other_terminal);
    EXPECT_NE(other_terminal->pid(), first->pid());
    auto other_app = open("t1", "curvestead", {"banner"});
    EXPECT_NE(other_app->pid(), first->pid());

    // Another server for the pair replaces the running one.
    const pid_t old = first->pid();
    // Same terminal and application but no "banner" argument, so this counts as another server.
    // The old id was copied beforehand to follow that process to its end.
    auto replaced = open("t1", "lumenfold", {});
    EXPECT_NE(replaced->pid(), old);
    EXPECT_TRUE(gone(static_cast<std::uint32_t>(old)));

    // Ending a terminal stops its two servers and leaves the other terminal's.
    const auto t2_grandchild = grandchild(other_terminal->pid());
    // Gives up the test's own reference, so the server of t2 is kept running by the session table
    // and not by this variable.
    other_terminal.reset();
    app_mcp_sessions::end_terminal("t1");
    EXPECT_TRUE(gone(static_cast<std::uint32_t>(replaced->pid())));
    EXPECT_TRUE(gone(static_cast<std::uint32_t>(other_app->pid())));
    // The grandchild's id was taken before t1 was ended. Finding that same process alive shows the
    // old server group was left alone, which a newly started server could not show.
    auto t2_sleeper = process_list::read_one(t2_grandchild);
    EXPECT_TRUE(t2_sleeper && !t2_sleeper->gone);
    EXPECT_TRUE(open("t2", "lumenfold", {"banner"})->alive());
}

TEST_F(AppMcpSessions, RepliesErrorsAndServerRequests) {
    auto session = open();
    ASSERT_TRUE(session);
    // A missing message is replaced by a fixed text, while an empty one, in the next case, is
    // passed on as it is.
    EXPECT_EQ(call(*session, "error-none"), failure(Kind::Failed, "The application reported an error."));
    EXPECT_EQ(call(*session, "error-empty"), failure(Kind::Failed, ""));
    // A reply with neither a result nor an error counts as a success whose value is null.
    EXPECT_EQ(call(*session, "neither"), json(nullptr));
    EXPECT_EQ(call(*session, "chatty"), (json{{"chatty", true}})) << "its errors go nowhere, never into a full pipe";
    EXPECT_EQ(call(*session, "server-requests"), (json{{"sent", 3}}));
    // The server's own requests are answered under the ids it chose, here the string "p-1" and
    // below the number 7. Code -32601 is JSON-RPC's "method not found".
    ASSERT_TRUE(logged_line(R"({"id":"p-1","jsonrpc":"2.0","result":{}})"));
    EXPECT_TRUE(
        logged_line(R"({"error":{"code":-32601,"message":"Not supported by Quillmark"},"id":7,"jsonrpc":"2.0"})"));
    // Runs after both answers have been logged. The log holds what the client sent, so the word
    // would appear here if the progress message had been answered.
    for (const auto& line : logged()) EXPECT_EQ(line.find("progress"), std::string::npos) << "no answer";

    // A line of 16,777,215 bytes and its line feed is read; one byte more ends the session.
    EXPECT_GT(call(*session, "long-line")["pad"].get<std::string>().size(), 16'777'000u);
    // 16,777,215 bytes and the line feed make exactly 16 MiB, the longest line that leaves the
    // session usable.
    EXPECT_TRUE(session->alive());
    EXPECT_EQ(call(*session, "too-long-line"), failure(Kind::Stopped));
    EXPECT_FALSE(session->alive());
    // A stopped session stays stopped: later requests fail with the same kind, and a new server
    // takes another call to open.
    EXPECT_EQ(call(*session, "echo"), failure(Kind::Stopped));
}

TEST_F(AppMcpSessions, ATimedOutRequestMakesTheNextSessionANewServer) {
    auto session = open();
    ASSERT_TRUE(session);
    // Looked up before the time-out, because afterwards the parent id that identifies it would be
    // lost.
    const auto sleeper = grandchild(session->pid());
    ASSERT_NE(sleeper, 0u);
    auto got = session->request("tools/call", {{"name", "sleep"}}, Seconds(1));
    EXPECT_EQ(std::get<Failure>(got), Failure::timed_out(Seconds(1)));
    EXPECT_FALSE(session->alive());
    // The process id can still be read from a session that has ended.
    const pid_t old = session->pid();
    session.reset();
    auto next = open();
    EXPECT_NE(next->pid(), old);
    EXPECT_TRUE(gone(static_cast<std::uint32_t>(old)));
    EXPECT_TRUE(gone(sleeper)) << "the grandchild went with its group";
}

// Lines longer than the pipe holds arrive whole; a server that stops reading its input cannot
// hold a request past its limit, however much it is sent.
TEST_F(AppMcpSessions, LongRequestsArriveWholeAndAServerThatStopsReadingStillTimesOut) {
    auto session = open();
    ASSERT_TRUE(session);
    // Far more than the 65,536 bytes a Linux pipe holds by default, so the line cannot go out in
    // one piece and the writer has to wait for the reader.
    const std::string text(1'000'000, 'q');
    auto echoed = session->request("tools/call", {{"name", "echo"}, {"arguments", {{"text", text}}}}, LONG);
    ASSERT_TRUE(std::holds_alternative<json>(echoed));
    EXPECT_EQ(std::get<json>(echoed)["echo"]["text"], text);
    // The reply still arrives, and from then on the server's input pipe fills up and stays full.
    EXPECT_EQ(call(*session, "stop-reading"), (json{{"reading", false}}));
    // Two requests at once: the long one cannot be written completely, and the short one must not
    // wait behind it without end. Either may reach the pipe first, and both have to give up after
    // their own limit of 1 s.
    auto a = std::async(std::launch::async, [&] {
        return session->request("tools/call", {{"name", "echo"}, {"arguments", {{"text", text}}}}, Seconds(1));
    });
    auto b = std::async(std::launch::async, [&] { return call(*session, "echo", Seconds(1)); });
    EXPECT_EQ(std::get<Failure>(a.get()), Failure::timed_out(Seconds(1)));
    EXPECT_EQ(b.get(), failure(Kind::TimedOut));
    EXPECT_FALSE(session->alive());
}

TEST_F(AppMcpSessions, TheAgentsCancelReachesTheServer) {
    auto session = open();
    ASSERT_TRUE(session);
    // begin and request must run on the same thread, since the guard puts its cancel token in a
    // slot of the current thread, where the request finds it. The empty Fd means there is no
    // connection to watch.
    auto waiting = std::async(std::launch::async, [&] {
        auto guard = app_cancel::begin("4242", json(5), files::Fd());
        return session->request("tools/call", {{"name", "sleep"}}, LONG);
    });
    // Cancelling before the server has the request would test another path, so the log is awaited
    // first.
    ASSERT_TRUE(logged_line(R"("name":"sleep")"));
    app_cancel::cancel("4242", json("5"));  // another key: the string id
    app_cancel::cancel("4243", json(5));    // another agent
    // Still waiting after 600 ms, which shows that neither of the two wrong keys matched.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(600)), std::future_status::timeout);
    app_cancel::cancel("4242", json(5));
    EXPECT_EQ(std::get<Failure>(waiting.get()).kind, Kind::Cancelled);
    // The server is told id 2, the session's own number after the handshake's 1, and not the
    // agent's id 5.
    EXPECT_TRUE(logged_line(R"("params":{"reason":"Cancelled by the agent","requestId":2})"));
    EXPECT_TRUE(session->alive()) << "a cancelled request leaves the server running";
}

TEST_F(AppMcpSessions, AnAgentThatHangsUpCancelsItsRequest) {
    auto session = open();
    ASSERT_TRUE(session);
    std::uint16_t port = 0;
    auto listener = raw_socket::listen_loopback(port);
    auto agent = raw_socket::connect_loopback(port);
    // The gateway's side of the connection. SOCK_CLOEXEC keeps the descriptor from passing into
    // programs started later.
    files::Fd gateway_end(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(gateway_end);
    // The guard gets a duplicate descriptor, so it and gateway_end each close their own.
    auto waiting = std::async(std::launch::async, [&] {
        // No caller header: nothing is registered, yet the connection is watched.
        auto guard = app_cancel::begin(std::nullopt, json(1), files::Fd(::dup(gateway_end.get())));
        return session->request("tools/call", {{"name", "sleep"}}, LONG);
    });
    ASSERT_TRUE(logged_line(R"("name":"sleep")"));
    // An open connection on which nothing arrives is no reason to cancel, even after 1.5 s.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
    // Closes the agent's end of the connection, the one event here that can end the request before
    // its 60 s limit.
    agent.reset();
    EXPECT_EQ(std::get<Failure>(waiting.get()).kind, Kind::Cancelled);
    EXPECT_TRUE(logged_line("Cancelled by the agent"));
}

TEST_F(AppMcpSessions, AServerThatExitsEndsItsWaitingRequestsAtOnce) {
    auto session = open();
    ASSERT_TRUE(session);
    // Needs two threads because request blocks, and the server exits once both calls are waiting.
    // Both must then fail as stopped and not run to the 60 s limit.
    auto a = std::async(std::launch::async, [&] { return call(*session, "exit-when-two-wait", LONG); });
    auto b = std::async(std::launch::async, [&] { return call(*session, "exit-when-two-wait", LONG); });
    EXPECT_EQ(a.get(), failure(Kind::Stopped));
    EXPECT_EQ(b.get(), failure(Kind::Stopped));
}

TEST_F(AppMcpSessions, EndAllStopsWaitingRequestsAndTheCrashFormNeverWaits) {
    auto one = open("t1");
    auto two = open("t2");
    ASSERT_TRUE(one && two);
    // Collected while both servers live, as the lookup goes by parent id.
    const auto grandchildren = {grandchild(one->pid()), grandchild(two->pid())};
    auto a = std::async(std::launch::async, [&] { return call(*one, "sleep", LONG); });
    auto b = std::async(std::launch::async, [&] { return call(*two, "sleep", LONG); });
    ASSERT_TRUE(logged_line(R"("name":"sleep")"));

    {
        // With the session lock held, end_all gives up where waiting would block this very thread
        // for good. The waiting form runs on another thread and is still blocked after 300 ms,
        // which shows that it really waits for the lock.
        auto held = app_mcp_sessions::hold_lock();
        app_mcp_sessions::end_all();  // returns at once, stopping nothing
        EXPECT_TRUE(one->alive());
        auto waiting =
            std::async(std::launch::async, [] { app_mcp_sessions::end_all_waiting(std::chrono::seconds(60)); });
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        // Must come before waiting.get(): with the lock still held, that call would sit out the 60
        // s.
        held.unlock();
        waiting.get();
    }
    EXPECT_EQ(a.get(), failure(Kind::Stopped));
    EXPECT_EQ(b.get(), failure(Kind::Stopped));
    for (auto pid : {static_cast<std::uint32_t>(one->pid()), static_cast<std::uint32_t>(two->pid())})
        EXPECT_TRUE(gone(pid));
    for (auto pid : grandchildren) EXPECT_TRUE(gone(pid));
}

TEST_F(AppMcpSessions, AProgramThatCannotStartIsUnavailable) {
    auto got = app_mcp_sessions::session("t1", "x", {(dir.path() / "missing").string(), {}}, project);
    // Error 2 is ENOENT: the failed start of the program comes back as a readable reason and not
    // as a server that ends at once.
    EXPECT_EQ(std::get<Failure>(got),
              Failure::unavailable("Could not start the application's MCP server: No such file or directory (os "
                                   "error 2)"));
}

// The handshake's limit is 30 s: a server that answers after 31 s is stopped with its group.
TEST_F(AppMcpSessions, AServerSlowToInitializeTimesOutAfterThirtySeconds) {
    auto got = app_mcp_sessions::session("t1", "lumenfold", server({"slow-init"}), project);
    EXPECT_EQ(std::get<Failure>(got), Failure::timed_out(Seconds(30)));
    // The server writes its start line before it answers the handshake, so its ids are known even
    // though no session was ever returned.
    ASSERT_FALSE(logged().empty());
    // Skips "start " to reach the two process ids.
    std::istringstream start(logged()[0].substr(6));
    std::uint32_t server = 0, sleeper = 0;
    start >> server >> sleeper;
    EXPECT_TRUE(gone(server));
    EXPECT_TRUE(gone(sleeper));
}

TEST(AppCancel, KeysAndRegistrations) {
    // The JSON type is part of the key: the number 1 and the string "1" are different requests. A
    // missing caller and an empty one share a key.
    EXPECT_NE(app_cancel::key("1", json(1)), app_cancel::key("1", json("1")));
    EXPECT_EQ(app_cancel::key(std::nullopt, json(1)), app_cancel::key("", json(1)));
    // A newer registration under the same key survives the older guard's end.
    std::promise<void> registered, cancelled_seen;
    std::atomic<bool> newer_flag{false};
    std::thread newer;
    {
        // The newer guard needs a thread of its own because a thread has one current token. The
        // promises fix the order: older begins, newer registers under the same key, older ends,
        // the cancel arrives, newer reads its flag.
        auto older = app_cancel::begin("7", json(1), files::Fd());
        newer = std::thread([&] {
            auto guard = app_cancel::begin("7", json(1), files::Fd());
            registered.set_value();
            cancelled_seen.get_future().wait();
            // Read while the newer guard is alive, as its end empties the slot.
            newer_flag = app_cancel::current()->cancelled();
        });
        registered.get_future().wait();
    }
    // Comes before the promise is fulfilled, so the other thread cannot read its flag too early.
    // Had the older guard's end removed the shared key, this cancel would find nothing.
    app_cancel::cancel("7", json(1));
    cancelled_seen.set_value();
    newer.join();
    EXPECT_TRUE(newer_flag);
    EXPECT_FALSE(app_cancel::current()) << "the guard's end emptied this thread's slot";
    // Without a caller or an id nothing is registered, but the thread has a token.
    auto guard = app_cancel::begin("", json(2), files::Fd());
    // An empty caller was never registered, so this finds no request and the thread's token stays
    // uncancelled.
    app_cancel::cancel("", json(2));
    EXPECT_FALSE(app_cancel::current()->cancelled());
}

}  // namespace plugins_app_mcp_session_test
