// The program's own folders and files in its data folder are private from the moment each writer
// makes them, under the usual umask (022) that would leave a default mode open to group and others.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dispatch_process.hpp"
#include "temp_dir.hpp"

namespace app_own_files_test {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Writer {
    const char* what;
    json line;  // a command (answered) or a set-up step (not answered)
    std::vector<fs::path> made;
};

class UserUmask {
public:
    explicit UserUmask(mode_t mask) : m_before(::umask(mask)) {}
    ~UserUmask() { ::umask(m_before); }
    UserUmask(const UserUmask&) = delete;
    UserUmask& operator=(const UserUmask&) = delete;

private:
    mode_t m_before;
};

bool all_exist(const fs::path& folder, const std::vector<fs::path>& made) {
    std::error_code ec;
    for (const auto& path : made)
        if (!fs::exists(folder / path, ec)) return false;
    return true;
}

// Folders and regular files below `folder` that group or others may use, with their modes.
std::vector<std::string> open_to_others(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) continue;
        char mode[8];
        std::snprintf(mode, sizeof mode, " %03o", unsigned(st.st_mode & 0777));
        if (st.st_mode & 077) out.push_back(fs::relative(it->path(), folder).string() + mode);
    }
    return out;
}

}  // namespace

TEST(OwnFiles, EachWriterMakesItsFoldersAndFilesPrivate) {
    UserUmask user(022);
    testing_shell::TempHome home;
    const fs::path data = home.app_data();
    const json terminal = {{"sessionId", "t-1"},
                           {"shell", "/bin/sh"},
                           {"args", {"-c", "exec sleep 60"}},
                           {"cwd", nullptr},
                           {"env", json::array()}};
    const std::vector<Writer> writers = {
        {"settings schema", {{"init", "config"}}, {"quillmark.schema.json"}},
        {"settings file", {{"cmd", "config_write"}, {"args", {{"text", "{}"}}}}, {"quillmark.json"}},
        {"scheduled tasks", {{"init", "scheduled-tasks"}}, {"scheduled-tasks.lock"}},
        {"scheduled tasks' store",
         {{"cmd", "scheduled_tasks_delete_project"}, {"args", {{"projectId", "p"}}}},
         {"scheduled-tasks.json"}},
        {"document providers and the bundled copy",
         {{"cmd", "document_providers_list"}},
         {"document-providers/approved.json", "document-providers/.origin-salt"}},
        {"plugins and the gateway", {{"init", "gateway"}}, {"plugins/gateway.json", "plugins/mcp-bridge.cjs"}},
        {"a terminal: its report folder and the test integration's scripts",
         {{"cmd", "pty_ensure"}, {"args", terminal}},
         {"terminal-sessions", "integrations/testing-v1/playwright-preload.cjs"}},
        {"a terminal's report", {{"cmd", "pty_snapshot_sessions"}}, {"terminal-sessions/t-1.json"}},
    };

    testing_shell::DispatchProcess qm(home.env(), home.dir.path() / "stderr.log");
    int id = 0;
    for (const auto& writer : writers) {
        json line = writer.line;
        if (line.contains("cmd")) {
            line["id"] = ++id;
            qm.send(line);
            auto answer = qm.answer(id);
            ASSERT_TRUE(answer && answer->contains("ok")) << writer.what << ": " << (answer ? answer->dump() : "none");
        } else {
            qm.send(line);
        }
        const auto until = std::chrono::steady_clock::now() + testing_shell::ANSWER_WITHIN;
        while (!all_exist(data, writer.made) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(all_exist(data, writer.made)) << writer.what << " made nothing";
        EXPECT_EQ(open_to_others(data), std::vector<std::string>{}) << "after " << writer.what;
    }
    qm.send({{"id", ++id}, {"cmd", "pty_kill"}, {"args", {{"sessionId", "t-1"}}}});
    EXPECT_TRUE(qm.answer(id));
}

}  // namespace app_own_files_test
