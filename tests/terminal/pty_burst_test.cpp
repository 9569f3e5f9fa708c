// A burst of terminals under a process cap, through the real qm-dispatch child: every call is
// answered, refusals name what could not be spawned, and the driver lives on and recovers.
//
// RLIMIT_NPROC counts the threads and processes of the real user and root ignores it, so under root
// the driver runs as a user id of its own that nothing else on the machine runs as: the count it is
// capped at cannot change under it, whatever else runs beside the test.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "dispatch_process.hpp"
#include "support/encoding.hpp"
#include "temp_dir.hpp"

namespace terminal_pty_burst_test {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr int BURST = 10000;
constexpr int HEADROOM = 48;  // threads and processes the capped driver may start

// Threads already running under the real user id `uid`: they count against the cap too.
int tasks_of(uid_t uid) {
    int total = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream status(entry.path() / "status");
        std::string line;
        long real_uid = -1, threads = 0;
        while (std::getline(status, line)) {
            if (line.starts_with("Uid:")) real_uid = std::stol(line.substr(4));
            if (line.starts_with("Threads:")) threads = std::stol(line.substr(8));
        }
        if (real_uid == static_cast<long>(uid)) total += static_cast<int>(threads);
    }
    return total;
}

std::string found_program(const char* name) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"})
        if (std::string path = std::string(dir) + name; ::access(path.c_str(), X_OK) == 0) return path;
    return {};
}

json ensure_args(const std::string& id, const std::string& script) {
    return {
        {"sessionId", id}, {"shell", "/bin/sh"}, {"args", {"-c", script}}, {"cwd", nullptr}, {"env", json::array()}};
}

}  // namespace

TEST(PtyBurst, EveryTerminalOfABurstUnderAProcessCapIsAnswered) {
    const std::string prlimit = found_program("prlimit");
    if (prlimit.empty()) GTEST_SKIP() << "prlimit is not installed: the process cap cannot be set";
    testing_shell::TempDir dir;
    uid_t uid = ::getuid();
    std::string drop;
    std::filesystem::path driver = QM_DISPATCH_PATH;
    if (::geteuid() == 0) {
        const std::string setpriv = found_program("setpriv");
        if (setpriv.empty()) GTEST_SKIP() << "running as root without setpriv: root ignores the process cap";
        // An id no account has, told apart from other runs of this test by the process id.
        uid = 2000000000u + static_cast<uid_t>(::getpid());
        while (::getpwuid(uid) || tasks_of(uid) > 0) ++uid;
        drop = setpriv + " --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) + " --clear-groups ";
        // That id may not reach the build folder (a checkout inside a private folder, as root's home
        // is): it runs a copy of the driver from the test's folder, which it owns.
        std::filesystem::copy_file(QM_DISPATCH_PATH, dir.path() / "qm-dispatch");
        driver = dir.path() / "qm-dispatch";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            ASSERT_EQ(::chown(entry.path().c_str(), uid, uid), 0);
        ASSERT_EQ(::chown(dir.path().c_str(), uid, uid), 0);
    }
    const int cap = tasks_of(uid) + HEADROOM;
    const auto wrapper = dir.path() / "capped-dispatch";
    {
        std::ofstream out(wrapper);
        out << "#!/bin/sh\nexec " << drop << prlimit << " --nproc=" << cap << ":" << cap << " -- " << driver.string()
            << "\n";
    }
    ::chmod(wrapper.c_str(), 0755);

    testing_shell::DispatchProcess qm({{"HOME", dir.path().string()},
                                       {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                       {"XDG_CONFIG_HOME", (dir.path() / "config").string()}},
                                      dir.path() / "stderr.log", wrapper, dir.path());
    for (int i = 0; i < BURST; ++i)
        qm.send({{"id", i}, {"cmd", "pty_ensure"}, {"args", ensure_args("b-" + std::to_string(i), "exit 0")}});

    std::map<int, json> answers;
    while (answers.size() < BURST) {
        auto line = qm.next(60s);
        if (!line) break;
        if (line->contains("id")) answers[(*line)["id"].get<int>()] = *line;
    }
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(BURST)) << "the driver stopped answering";

    std::vector<std::string> started;
    int refused = 0;
    for (const auto& [id, answer] : answers) {
        if (answer.contains("ok")) {
            started.push_back("b-" + std::to_string(id));
            continue;
        }
        ++refused;
        EXPECT_TRUE(answer.value("err", "").starts_with("Unable to spawn ")) << answer;
    }
    EXPECT_GT(refused, 0) << "the cap was never reached";

    // Ended terminals give their processes back and idle pool workers leave, so a new terminal
    // starts and streams. How many terminals the burst started depends on how fast the pool grew
    // into the cap, so the new one may have to wait for those workers' keep-alive to run out.
    for (const auto& id : started) qm.send({{"id", "kill-" + id}, {"cmd", "pty_kill"}, {"args", {{"sessionId", id}}}});
    for (const auto& id : started) ASSERT_TRUE(qm.answer("kill-" + id, 60s)) << id;
    json after;
    std::string id;
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (int attempt = 0;; ++attempt) {
        qm.seen.clear();
        id = "after-" + std::to_string(attempt);
        after = qm.call("pty_ensure", ensure_args(id, "printf recovered"), 60s);
        if (after.contains("ok") || std::chrono::steady_clock::now() > until) break;
        ASSERT_TRUE(after.value("err", "").starts_with("Unable to spawn ")) << after;
        std::this_thread::sleep_for(1s);
    }
    ASSERT_TRUE(after.contains("ok")) << after;
    // The terminal's first events can come before its answer: those wait in `seen`.
    std::string output;
    auto take = [&](const json& line) {
        if (line.value("event", "") == "pty-data-" + id)
            output += base64::decode(line["payload"]["data"].get<std::string>()).value();
        return line.value("event", "") == "pty-exit-" + id;
    };
    bool ended = false;
    for (const auto& line : qm.seen)
        if (!ended) ended = take(line);
    while (!ended) {
        auto line = qm.next(60s);
        if (!line) break;
        ended = take(*line);
    }
    EXPECT_EQ(output, "recovered");
    EXPECT_FALSE(qm.exit_status(0ms).has_value());
}

}  // namespace terminal_pty_burst_test
