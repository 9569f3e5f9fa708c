// The status-line relay's settings edits on real files in a temporary home: only "statusLine"
// changes (every other byte stays), and a settings file that cannot be read, or a link that leads
// out of the home folder, is refused with nothing written.

#include "integrations/claude_statusline.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <utility>

#include "integrations/agent_integrations.hpp"
#include "integrations_fixture.hpp"
#include "support/json.hpp"
#include "test_files.hpp"

namespace integrations_claude_statusline_test {

namespace fs = std::filesystem;

namespace {

class StatusLine : public HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        claude = mkdir(".claude");
    }
    std::string relay() { return agent_integrations::python_command(claude / "hooks" / "quillmark-statusline.py"); }
    // `text` with every "R" replaced by the relay command as a JSON string.
    std::string with_relay(std::string text) {
        std::string quoted = json::Value(relay()).dump();
        // The search goes on after each insertion: the temporary folder's name may hold an "R" too.
        for (std::size_t at = 0; (at = text.find('R', at)) != std::string::npos; at += quoted.size())
            text.replace(at, 1, quoted);
        return text;
    }
    std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path claude;
};

}  // namespace

TEST_F(StatusLine, OnlyItsMemberChangesAndUninstallPutsTheBytesBack) {
    struct Case {
        std::string name, before, installed, chain, uninstalled;
    };
    const std::string bom = "\xEF\xBB\xBF";
    const std::vector<Case> cases = {
        {"bom, crlf, unsorted keys, 2.50", bom + "{\r\n    \"zeta\": 2.50,\r\n    \"alpha\": [1, 2]\r\n}\r\n",
         bom + "{\r\n  \"statusLine\": {\"command\":R,\"type\":\"command\"},\r\n    \"zeta\": 2.50,\r\n    \"alpha\": "
               "[1, 2]\r\n}\r\n",
         "", ""},
        {"the user's own line",
         "{\n    \"statusLine\": { \"type\": \"command\", \"command\": \"~/bin/line.sh\", \"padding\": 2.50 },\n    "
         "\"b\": 1\n}",
         "{\n    \"statusLine\": { \"type\": \"command\", \"command\": R, \"padding\": 2.50 },\n    \"b\": 1\n}",
         "~/bin/line.sh", ""},
        // The form the session hooks write stays that form, so they do not rewrite it at the next start.
        {"the hooks' own form", "{\n  \"b\": 1\n}",
         "{\n  \"b\": 1,\n  \"statusLine\": {\n    \"command\": R,\n    \"type\": \"command\"\n  }\n}", "", ""},
        {"the hooks' own form with CRLF", "{\r\n  \"b\": 1\r\n}",
         "{\r\n  \"b\": 1,\r\n  \"statusLine\": {\r\n    \"command\": R,\r\n    \"type\": \"command\"\r\n  }\r\n}", "",
         ""},
        {"a line without its type", "{\"statusLine\": {\"command\": \"x\"}}",
         "{\"statusLine\": {\n    \"type\": \"command\",\"command\": R}}", "x",
         "{\"statusLine\": {\n    \"type\": \"command\",\"command\": \"x\"}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(claude);
        claude = mkdir(".claude");
        put(".claude/settings.json", c.before);
        auto installed = claude_statusline::install(claude);
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(read(".claude/settings.json"), with_relay(c.installed));
        EXPECT_EQ(read(".claude/settings.quillmark-backup"), c.before);
        EXPECT_EQ(read(".claude/hooks/quillmark-statusline.chain"), c.chain.empty() ? "<missing>" : c.chain);
        EXPECT_TRUE(claude_statusline::install(claude));  // installed: nothing more to write
        EXPECT_EQ(read(".claude/settings.json"), with_relay(c.installed));

        auto removed = claude_statusline::uninstall(claude);
        ASSERT_TRUE(removed) << removed.error();
        EXPECT_EQ(read(".claude/settings.json"), c.uninstalled.empty() ? c.before : c.uninstalled);
        EXPECT_EQ(names(claude), (std::vector<std::string>{"hooks", "settings.json", "settings.quillmark-backup"}));
    }
}

TEST_F(StatusLine, SettingsItCannotReadOrMustNotReplaceAreRefusedWithNothingWritten) {
    testing_shell::TempDir outside;
    const std::string mine = "{\"statusLine\": {\"command\": \"mine\"}}";
    ASSERT_TRUE(files::replace(outside.path() / "settings.json", mine));
    const fs::path file = claude / "settings.json";
    const std::string path = file.string();
    int sock = -1;

    struct Case {
        std::string name;
        std::function<void()> make;
        std::string error;
        fs::file_type kind;  // what stays at the settings' name
    };
    const std::vector<Case> cases = {
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, path + ": not a regular file",
         fs::file_type::fifo},
        {"socket",
         [&] {
             sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::copy(path.begin(), path.end(), address.sun_path);
             ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         },
         path + ": not a regular file", fs::file_type::socket},
        {"folder", [&] { fs::create_directory(file); }, path + ": Is a directory (os error 21)",
         fs::file_type::directory},
        {"not UTF-8", [&] { put(".claude/settings.json", "{\"a\": \"\xE9\"}"); },
         path + ": stream did not contain valid UTF-8", fs::file_type::regular},
        {"link to nothing", [&] { fs::create_symlink(home / "missing.json", file); },
         path + ": No such file or directory (os error 2)", fs::file_type::symlink},
        {"link out of the home folder", [&] { fs::create_symlink(outside.path() / "settings.json", file); },
         path + " is a symbolic link to a file outside the home folder", fs::file_type::symlink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(claude);
        claude = mkdir(".claude");
        c.make();
        auto installed = claude_statusline::install(claude);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), c.error);
        EXPECT_EQ(fs::symlink_status(file).type(), c.kind);
        EXPECT_FALSE(exists(".claude/settings.quillmark-backup"));
        EXPECT_FALSE(exists(".claude/hooks/quillmark-statusline.chain"));
        // Unreadable settings may still run the relay: its files stay until they can be cleaned.
        auto removed = claude_statusline::uninstall(claude);
        if (c.kind != fs::file_type::symlink || c.name == "link to nothing") {
            ASSERT_FALSE(removed);
            EXPECT_EQ(removed.error(), c.error);
            EXPECT_TRUE(exists(".claude/hooks/quillmark-statusline.py"));
        }
        EXPECT_EQ(fs::symlink_status(file).type(), c.kind);
        if (sock >= 0) ::close(std::exchange(sock, -1));
    }
    EXPECT_EQ(files::read_all(outside.path() / "settings.json").value(), mine);

    // A dotfile link that stays in the home folder is written through and stays a link.
    fs::remove_all(claude);
    claude = mkdir(".claude");
    put("dotfiles/claude.json", mine);
    fs::create_symlink(home / "dotfiles/claude.json", file);
    ASSERT_TRUE(claude_statusline::install(claude));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(read("dotfiles/claude.json"),
              with_relay("{\"statusLine\": {\n    \"type\": \"command\",\"command\": R}}"));
    EXPECT_EQ(read(".claude/hooks/quillmark-statusline.chain"), "mine");
}

// A linked Claude folder is a linked settings file: wherever the link stands (the file, its
// folder, a folder above it), one that leads out of the home folder is refused by the status line
// and by the session hooks with nothing written out there, and one that stays inside is written
// through, the backup and the scripts landing beside the real file.
TEST_F(StatusLine, EveryLinkOnTheWayToTheSettingsMustStayInsideHome) {
    testing_shell::TempDir outside;
    const std::string mine = "{\"statusLine\": {\"command\": \"mine\"}}";
    struct Case {
        std::string name;
        fs::path link;    // below home
        fs::path target;  // where it leads, below the chosen base
        fs::path folder;  // the Claude folder, below home
        fs::path real;    // the real settings' folder, below the chosen base
        bool whole;       // the whole Claude folder is linked, its backup and scripts with it
    };
    const std::vector<Case> cases = {
        {"the file", ".claude/settings.json", "claude/settings.json", ".claude", "claude", false},
        {"its folder", ".claude", "claude", ".claude", "claude", true},
        {"a folder above it", ".config", "config", ".config/claude", "config/claude", true},
    };
    for (const auto& c : cases) {
        for (const fs::path& base : {outside.path(), home / "dotfiles"}) {
            const bool out = base == outside.path();
            SCOPED_TRACE(c.name + (out ? " out of home" : " in home"));
            fs::remove_all(home);
            for (const auto& entry : fs::directory_iterator(outside.path())) fs::remove_all(entry.path());
            testing_shell::write(base / "claude/settings.json", mine);
            testing_shell::write(base / "config/claude/settings.json", mine);
            fs::create_directories(home / c.link.parent_path());
            fs::create_symlink(base / c.target, home / c.link);
            ::setenv("CLAUDE_CONFIG_DIR", (home / c.folder).c_str(), 1);
            const auto outside_before = testing_shell::tree(outside.path());

            auto line = claude_statusline::install(home / c.folder);
            std::vector<std::string> hook_errors;
            for (const auto& outcome : agent_integrations::install(home.string()))
                if (!outcome) hook_errors.push_back(outcome.error());
            EXPECT_EQ(testing_shell::tree(outside.path()), outside_before);
            if (out) {
                ASSERT_FALSE(line);
                ASSERT_EQ(hook_errors.size(), 1u);
                for (const auto& error : {line.error(), hook_errors[0]}) {
                    EXPECT_EQ(error.rfind((home / c.folder).string() + "/", 0), 0u) << error;
                    EXPECT_TRUE(error.ends_with(" is a symbolic link to a file outside the home folder")) << error;
                }
                continue;
            }
            ASSERT_TRUE(line) << line.error();
            EXPECT_EQ(hook_errors, std::vector<std::string>{});
            auto settings = json::parse(read("dotfiles" / c.real / "settings.json"));
            ASSERT_TRUE(settings);
            EXPECT_NE((*settings)["statusLine"]["command"].get<std::string>().find("quillmark-statusline"),
                      std::string::npos);
            EXPECT_TRUE(settings->contains("hooks"));
            EXPECT_TRUE(fs::is_symlink(home / c.link));
            const fs::path real = c.whole ? "dotfiles" / c.real : c.folder;
            EXPECT_TRUE(exists(real / "settings.quillmark-backup"));
            EXPECT_TRUE(exists(real / "hooks/quillmark-statusline.py"));
            EXPECT_TRUE(exists(real / "hooks/quillmark-session.py"));
        }
    }
}

TEST_F(StatusLine, PythonCheckStartsAChildWithNothingOfOurs) {
    // A python3 that reports a descriptor and blocked signals it should not have inherited. It reads
    // its own status with built-ins only: a forked reader could catch the shell inside fork(), which
    // blocks every signal for a moment.
    auto log = home / "python.log";
    put("bin/python3", "#!/bin/sh\n[ -e /proc/$$/fd/77 ] && echo 'descriptor 77' >> '" + log.string() +
                           "'\nwhile read -r line; do case $line in SigBlk*) echo \"$line\" >> '" + log.string() +
                           "';; esac; done < /proc/$$/status\nexit 0\n");
    ::chmod((home / "bin/python3").c_str(), 0755);
    ::setenv("PATH", ((home / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    ASSERT_EQ(::dup2(0, 77), 77);  // no close-on-exec
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &old);
    EXPECT_TRUE(claude_statusline::python_available());
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(77);
    EXPECT_EQ(read("python.log"), "SigBlk:\t0000000000000000\n");
}

}  // namespace integrations_claude_statusline_test
