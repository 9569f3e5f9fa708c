// Application MCP servers through build/qm-dispatch's app_request and app_cancel lines, with
// real terminals: one server per terminal and application, time-outs, cancellation, and that
// neither a killed terminal's servers nor any server after exit_app keep running.

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_mcp_fixture.hpp"
#include "dispatch_process.hpp"
#include "support/process_list.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace plugins_app_mcp_dispatch_test {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const fs::path FIXTURE = app_mcp_fixture::FAKE_SERVER;
using app_mcp_fixture::gone;
// An upper bound for waiting on an answer, so a slow machine does not fail the test; no step is
// expected to take this long.
constexpr auto LONG = std::chrono::seconds(60);

// One "start" line of the fixture's log: the two process ids and the folder the server was started
// in.
struct Start {
    std::uint32_t server = 0;
    std::uint32_t grandchild = 0;
    std::string folder;
};

// Looks once and does not wait, unlike gone, so it suits processes that must still be alive. A
// zombie counts as not running.
bool running(std::uint32_t pid) {
    auto process = process_list::read_one(pid);
    return process && !process->gone;
}

class AppMcpDispatch : public ::testing::Test {
protected:
    // Everything on disk and in the environment has to be ready before d.emplace, because the
    // dispatch process gets its environment at that point. The link gives the fake server the name
    // that detection looks for, next to a stub for the application's own program. Both terminals
    // sleep for 300 s so that they end when a test kills them and not by themselves.
    AppMcpDispatch() {
        const auto bin = home.dir.path() / ".local/bin";
        fs::create_directories(bin);
        fs::create_symlink(FIXTURE, bin / "lumenfold-cli");
        testing_shell::write(bin / "lumenfold", "#!/bin/sh\nexit 0\n");
        fs::permissions(bin / "lumenfold", fs::perms::owner_all);
        for (const char* folder : {"one", "two"}) fs::create_directories(home.dir.path() / folder);
        auto env = home.env();
        env["FAKE_APP_MCP_LOG"] = log.string();
        d.emplace(env);
        for (const char* id : {"t1", "t2"})
            EXPECT_TRUE(d->call("pty_ensure",
                                {{"sessionId", id},
                                 {"shell", "/bin/sh"},
                                 {"args", {"-c", "sleep 300"}},
                                 {"cwd", nullptr},
                                 {"env", json::array()}},
                                LONG)
                            .contains("ok"));
    }

    // Builds the line without sending it. Members of extra are merged last, so they can add a
    // caller and requestId or replace a default such as the time limit.
    json request(int id, const std::string& terminal, const std::string& folder, const std::string& tool,
                 double timeout_ms = 60000, json extra = json::object()) {
        json line = {{"terminal", terminal},
                     {"app", "lumenfold"},
                     {"folder", (home.dir.path() / folder).string()},
                     {"method", "tools/call"},
                     {"params", {{"name", tool}, {"arguments", json::object()}}},
                     {"timeoutMs", timeout_ms}};
        line.update(extra);
        return {{"id", id}, {"app_request", line}};
    }

    // The servers started so far, from the fixture's log.
    std::vector<Start> starts() const {
        // Reads the whole log again on each call, in the order the servers started, so an index
        // names the same server for the rest of a test.
        std::vector<Start> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("start ")) continue;
            // Drops the six characters of "start ". For "start 41 42 /tmp/a b" the ids are 41 and
            // 42, and getline takes the rest of the line, so a folder with a space stays whole.
            std::istringstream words(line.substr(6));
            Start start;
            words >> start.server >> start.grandchild;
            std::getline(words >> std::ws, start.folder);
            out.push_back(start);
        }
        return out;
    }
    // Whether the servers' shared log holds `text` on at least `times` lines (waits for it).
    bool logged(const std::string& text, int times = 1) const {
        // Tries 600 times with 50 ms between, about 30 s. The count starts again from zero on each
        // pass because the log is read from its beginning, so lines from earlier requests count
        // towards times.
        for (int i = 0; i < 600; ++i) {
            std::ifstream in(log);
            int found = 0;
            for (std::string line; std::getline(in, line);)
                if (line.find(text) != std::string::npos && ++found == times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Declared before log, whose initialiser uses its path.
    testing_shell::TempHome home;
    fs::path log = home.dir.path() / "server.log";
    // Optional because the process can start only once the constructor body has prepared the home
    // folder.
    std::optional<testing_shell::DispatchProcess> d;
};

}  // namespace

TEST_F(AppMcpDispatch, ServersPerTerminalTimeOutsCancelsAndKilledTerminals) {
    d->send(request(1, "t1", "one", "echo"));
    EXPECT_EQ(d->answer(1, LONG)->at("ok")["cwd"], (home.dir.path() / "one").string());
    d->send(request(2, "t1", "one", "echo"));
    EXPECT_TRUE(d->answer(2, LONG)->contains("ok"));
    // The size is asserted, not just expected, since later steps index into this list.
    ASSERT_EQ(starts().size(), 1u) << "the terminal's second call reuses its server";
    d->send(request(3, "t2", "two", "echo"));
    EXPECT_EQ(d->answer(3, LONG)->at("ok")["cwd"], (home.dir.path() / "two").string());
    ASSERT_EQ(starts().size(), 2u);
    EXPECT_EQ(starts()[1].folder, (home.dir.path() / "two").string());

    // Past its limit: whole seconds in the text, and the next call starts a new server while the
    // old group, grandchild included, is gone.
    d->send(request(4, "t1", "one", "sleep", 1500));
    // The limit of 1500 ms is reported as 1 s: the text drops the fraction and does not round up
    // to 2.
    EXPECT_EQ(*d->answer(4, LONG),
              (json{{"id", 4},
                    {"err",
                     {{"code", "timed-out"},
                      {"message",
                       "The application did not answer within 1 s; the next request starts its server "
                       "again (retry with a larger timeoutSeconds if the work is long)."}}}}));
    // Index 0 is t1's first server, the one that just timed out. Its ids are kept to check that
    // the server and its grandchild both end.
    const Start old = starts()[0];
    d->send(request(5, "t1", "one", "echo"));
    EXPECT_TRUE(d->answer(5, LONG)->contains("ok"));
    ASSERT_EQ(starts().size(), 3u);
    EXPECT_TRUE(gone(old.server));
    EXPECT_TRUE(gone(old.grandchild));

    // The agent's cancel reaches the server; its server keeps running.
    d->send(request(6, "t1", "one", "sleep", 60000, {{"caller", "4321"}, {"requestId", 9}}));
    // The timed-out call above logged the first "sleep": the cancel waits for this one's.
    ASSERT_TRUE(logged(R"("name":"sleep")", 2));
    // Caller and requestId together name the request to cancel and must equal those sent with
    // request 6; the id 7 belongs to the cancel line itself.
    d->send({{"id", 7}, {"app_cancel", {{"caller", "4321"}, {"requestId", 9}}}});
    EXPECT_EQ(*d->answer(7, LONG), (json{{"id", 7}, {"ok", nullptr}}));
    // The cancel line and the cancelled request are answered separately: the first with null, the
    // second with an error.
    EXPECT_EQ(*d->answer(6, LONG),
              (json{{"id", 6}, {"err", {{"code", "cancelled"}, {"message", "The request was cancelled."}}}}));
    EXPECT_TRUE(logged("Cancelled by the agent"));

    // Killing a terminal ends its servers only.
    const Start t1 = starts()[2], t2 = starts()[1];
    // Start 2 is the server that replaced t1's after the time-out, and start 1 is t2's.
    EXPECT_TRUE(d->call("pty_kill", {{"sessionId", "t2"}}, LONG).contains("ok"));
    EXPECT_TRUE(gone(t2.server));
    EXPECT_TRUE(gone(t2.grandchild));
    // Checked after the waits on t2's processes, so the kill has already taken effect when t1's
    // are looked at.
    EXPECT_TRUE(running(t1.server));
    EXPECT_TRUE(running(t1.grandchild));

    // Leaving the program leaves no server or grandchild behind.
    d->send({{"id", 8}, {"cmd", "exit_app"}});
    // The exit is awaited first, so the checks that follow concern what is left once the program
    // has gone.
    EXPECT_TRUE(d->exit_status(LONG));
    EXPECT_TRUE(gone(t1.server));
    EXPECT_TRUE(gone(t1.grandchild));
}

TEST_F(AppMcpDispatch, UnknownApplicationsAndServersThatCannotStart) {
    // Ids are case-sensitive: "lumenfold" is known, "Lumenfold" is not. The line carries no folder
    // or time limit, and the unknown id is still what gets reported.
    d->send({{"id", 1}, {"app_request", {{"terminal", "t1"}, {"app", "Lumenfold"}, {"method", "tools/list"}}}});
    EXPECT_EQ(*d->answer(1, LONG),
              (json{{"id", 1},
                    {"err",
                     {{"code", "unknown-app"},
                      {"message", "No scriptable application \"Lumenfold\". Call quillmark_list_apps first."}}}}));
    // The fixture creates just "one" and "two", so the server has no folder to start in. The
    // comparison stops at the fixed prefix because the reason after it comes from the system.
    d->send(request(2, "t1", "missing-folder", "echo"));
    auto answer = d->answer(2, LONG);
    EXPECT_EQ(answer->at("err")["code"], "app-unavailable");
    EXPECT_TRUE(
        answer->at("err")["message"].get<std::string>().starts_with("Could not start the application's MCP server: "));
}

}  // namespace plugins_app_mcp_dispatch_test
