// End to end through build/qm-dispatch and build/quillmark: the first terminal installs the hooks and
// the relay, a hook run inside it writes the terminal's report, remove and restore answer their
// reports, and the uninstaller flag cleans a home without a display.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>

#include "dispatch_process.hpp"
#include "support/fs.hpp"
#include "temp_dir.hpp"

namespace integrations_integrations_dispatch_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Every test has its own home and data folder but starts several processes on them, so whatever a
// later process knows of an earlier one it must have found on disk.
class IntegrationsDispatch : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(home / ".claude"); }

    // Handed to the child processes only; the test program's own variables stay as they are.
    std::map<std::string, std::string> env() {
        return {{"HOME", home.string()},
                {"XDG_DATA_HOME", (dir.path() / "data").string()},
                {"XDG_CONFIG_HOME", (dir.path() / "config").string()}};
    }
    std::string read(const fs::path& path) { return files::read_all(path).value_or("<missing>"); }

    // One qm-dispatch run: each line sent once the one before has answered (a busy machine may take
    // longer than the driver's grace after its input closes); the answers by id.
    std::map<int, json> session(const std::vector<json>& lines) {
        std::map<int, json> answers;
        testing_shell::DispatchProcess qm(env());
        for (const auto& line : lines) {
            qm.send(line);
            // A line without an answer in time gets no entry. Looking it up later yields a null
            // value, so the comparison fails without a crash.
            if (auto answer = qm.answer(line["id"], 90s)) answers[line["id"].get<int>()] = *answer;
        }
        qm.finish();
        return answers;
    }

    testing_shell::TempDir dir;
    fs::path home = dir.path() / "home";
};

// In this JSON notation a list made up of name and value pairs becomes an object, while the two
// plain strings after "args" become an array. The empty list is spelled out because bare braces
// would give null.
json ensure(int id, const std::string& session_id, const std::string& script) {
    return {{"id", id},
            {"cmd", "pty_ensure"},
            {"args",
             {{"sessionId", session_id},
              {"shell", "/bin/sh"},
              {"args", {"-c", script}},
              {"cwd", nullptr},
              {"env", json::array()}}}};
}

}  // namespace

TEST_F(IntegrationsDispatch, FirstTerminalInstallsAndItsHookReports) {
    auto report = dir.path() / "data" / "com.hollowbrook.app" / "terminal-sessions" / "t-1.json";
    // The shell in the terminal expands $HOME and runs the script from its installed place, so
    // this works only if the installation is finished before the shell starts.
    std::string hook =
        "printf '{\"session_id\": \"abc\", \"cwd\": \"/w\"}' | python3 \"$HOME/.claude/hooks/quillmark-session.py\" "
        "claude";
    // session() returns only answers, and this test must also wait for an event, so it drives the
    // process itself.
    testing_shell::DispatchProcess qm(env());
    qm.send(ensure(1, "t-1", hook));
    auto answer = qm.answer(1, 90s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->contains("ok")) << answer->dump();
    // The answer does not wait for the script's end; only the exit event tells that the hook has
    // run and the report can be read.
    qm.event("pty-exit-t-1", 90s);
    qm.finish();
    // The agent comes from the script's argument, the id and the folder from the JSON on its
    // standard input. The file is named after the terminal's session id, t-1.
    EXPECT_EQ(read(report), R"({"agent": "claude", "id": "abc", "cwd": "/w"})");
    auto settings = json::parse(read(home / ".claude" / "settings.json"));
    EXPECT_EQ(settings["hooks"].size(), 3u);
    EXPECT_NE(settings["statusLine"]["command"].get<std::string>().find("quillmark-statusline.py"), std::string::npos);

    // A first terminal in a new process finds everything in place and writes nothing.
    auto before = fs::last_write_time(home / ".claude" / "settings.json");
    // Equal times show that the new process, which remembers nothing, compared what is on disk and
    // did not rewrite it.
    auto script_before = fs::last_write_time(home / ".claude" / "hooks" / "quillmark-session.py");
    session({ensure(1, "t-2", "true")});
    EXPECT_EQ(fs::last_write_time(home / ".claude" / "settings.json"), before);
    EXPECT_EQ(fs::last_write_time(home / ".claude" / "hooks" / "quillmark-session.py"), script_before);
}

TEST_F(IntegrationsDispatch, RemoveAndRestoreAnswerTheirReports) {
    session({ensure(1, "t-1", "true")});
    ASSERT_TRUE(fs::exists(home / ".claude" / "hooks" / "quillmark-session.py"));
    // The first request names another window and is refused. The second names none and is carried
    // out, so "removed" being true there also shows that the refusal did not stop later requests.
    auto answers = session({
        {{"id", 2}, {"cmd", "agent_configs_remove"}, {"args", json::object()}, {"window", "detached-1"}},
        {{"id", 3}, {"cmd", "agent_configs_remove"}, {"args", json::object()}},
    });
    EXPECT_EQ(answers[2]["err"], "Only the main app window can change agent configurations.");
    EXPECT_EQ(answers[3]["ok"], (json{{"errors", json::array()}, {"removed", true}}));
    EXPECT_FALSE(fs::exists(home / ".claude" / "hooks" / "quillmark-session.py"));
    // Parsing would throw on the placeholder for a missing file, so settings.json must still exist
    // with only our entry taken out.
    EXPECT_FALSE(json::parse(read(home / ".claude" / "settings.json")).contains("statusLine"));

    // With the marker a new process's first terminal installs nothing.
    answers =
        session({ensure(1, "t-2", "true"), {{"id", 2}, {"cmd", "agent_configs_removed"}, {"args", json::object()}}});
    // The terminal is started before the question, so the removed state has to survive both a new
    // process and a first terminal.
    EXPECT_EQ(answers[2]["ok"], true);
    EXPECT_FALSE(fs::exists(home / ".claude" / "hooks" / "quillmark-session.py"));

    answers = session({{{"id", 1}, {"cmd", "agent_configs_restore"}, {"args", json::object()}}});
    EXPECT_EQ(answers[1]["ok"], (json{{"errors", json::array()}, {"removed", false}}));
    answers = session({{{"id", 2}, {"cmd", "agent_configs_removed"}, {"args", json::object()}}});
    EXPECT_EQ(answers[2]["ok"], false);
    // No terminal was started since the restore, so the restore itself put the scripts back.
    EXPECT_TRUE(fs::exists(home / ".claude" / "hooks" / "quillmark-session.py"));
    EXPECT_TRUE(fs::exists(home / ".claude" / "hooks" / "quillmark-statusline.py"));
}

TEST_F(IntegrationsDispatch, UninstallerCleansWithoutADisplay) {
    auto program = fs::path(QM_DISPATCH_PATH).parent_path() / "quillmark";
    if (!fs::exists(program)) GTEST_SKIP() << "this build folder has no program (tests only)";
    session({ensure(1, "t-1", "true")});
    ASSERT_TRUE(fs::exists(home / ".claude" / "hooks" / "quillmark-session.py"));
    // The flag stands after another argument, so it must be found in any place, not just the
    // first. The quotes keep the shell from splitting the paths, and standard error goes to a file
    // so that it can be checked for being empty.
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME='" + home.string() +
                          "' XDG_DATA_HOME='" + (dir.path() / "data").string() + "' '" + program.string() +
                          "' somewhere --remove-agent-integrations 2>'" + (dir.path() / "err.txt").string() + "'";
    int status = std::system(command.c_str());
    // system() returns a wait status; the exit code in it means something only if the program
    // ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read(dir.path() / "err.txt"), "");
    EXPECT_FALSE(fs::exists(home / ".claude" / "hooks" / "quillmark-session.py"));
    EXPECT_FALSE(fs::exists(home / ".claude" / "hooks" / "quillmark-statusline.py"));
    EXPECT_FALSE(fs::exists(home / ".fernwick" / "agent" / "agent-hooks-removed"));
}

}  // namespace integrations_integrations_dispatch_test
