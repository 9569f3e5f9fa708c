// Test runs in real terminals through the real qm-dispatch child: real runners on tiny projects
// (pytest, node --test, Vitest once and in watch mode) and recordings of the runners that the set-up
// does not install (Go, Cargo, Jest, Playwright, Bun), replayed with cat.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dispatch_process.hpp"
#include "support/encoding.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace testing_test_runs_dispatch_test {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path SOURCE = QUILLMARK_SOURCE_DIR;
const std::string ARROW = " \u203A ";

using testing_shell::write;

class TestRuns : public ::testing::Test {
protected:
    testing_shell::TempDir dir;
    testing_shell::DispatchProcess qm{{{"HOME", dir.path().string()},
                                       {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                       {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                       {"PYTHONDONTWRITEBYTECODE", "1"},
                                       {"NO_UPDATE_NOTIFIER", "1"}}};

    json call(const std::string& cmd, json args) { return qm.call(cmd, std::move(args)); }

    void open(const std::string& id, const std::string& script, const fs::path& cwd) {
        auto answer = call("pty_ensure", {{"sessionId", id},
                                          {"shell", "/bin/sh"},
                                          {"args", {"-c", script}},
                                          {"cwd", cwd.string()},
                                          {"env", json::array()}});
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    }

    // The terminal's test updates and output, from the lines already read on, until its exit.
    struct Seen {
        std::vector<json> updates;
        std::string output;
    };
    Seen until_exit(const std::string& id, std::chrono::seconds timeout = 60s) {
        Seen seen;
        bool exited = false;
        auto take = [&](const json& line) {
            std::string event = line.value("event", "");
            if (event == "pty-test-" + id) seen.updates.push_back(line["payload"]);
            if (event == "pty-data-" + id)
                seen.output += base64::decode(line["payload"]["data"].get<std::string>()).value();
            if (event == "pty-exit-" + id) exited = true;
        };
        for (const auto& line : qm.seen) take(line);
        qm.seen.clear();
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited && std::chrono::steady_clock::now() < deadline) {
            auto line = qm.next(5s);
            if (line) take(*line);
        }
        EXPECT_TRUE(exited) << id << "\n" << seen.output;
        return seen;
    }

    static std::vector<std::string> result_names(const json& run) {
        std::vector<std::string> out;
        for (const auto& r : run["results"])
            out.push_back(r["name"].get<std::string>() + "=" + r["status"].get<std::string>());
        return out;
    }

    // The last update against what the runner printed; every update of one terminal in revision order.
    static void expect_last(const Seen& seen, const std::string& runner, const std::string& status, int passed,
                            int failed, int skipped, std::optional<int> total) {
        ASSERT_FALSE(seen.updates.empty()) << seen.output;
        for (std::size_t i = 1; i < seen.updates.size(); ++i)
            EXPECT_GT(seen.updates[i]["revision"].get<std::uint64_t>(),
                      seen.updates[i - 1]["revision"].get<std::uint64_t>());
        const json& run = seen.updates.back()["run"];
        EXPECT_EQ(run["runner"], runner) << run.dump();
        EXPECT_EQ(run["status"], status) << run.dump();
        EXPECT_EQ(run["passed"], passed) << run.dump();
        EXPECT_EQ(run["failed"], failed) << run.dump();
        EXPECT_EQ(run["skipped"], skipped) << run.dump();
        if (total) {
            EXPECT_EQ(run["total"], *total) << run.dump();
        }
    }
};

}  // namespace

TEST_F(TestRuns, PytestVerbose) {
    write(dir.path() / "py" / "test_calc.py",
          "import pytest\n\n"
          "def test_adds():\n    assert 1 + 2 == 3\n\n"
          "def test_breaks():\n    assert 1 + 1 == 3\n\n"
          "@pytest.mark.skip(reason='later')\ndef test_later():\n    pass\n");
    open("py", "/usr/bin/python3 -m pytest -v -p no:cacheprovider test_calc.py", dir.path() / "py");
    Seen seen = until_exit("py");
    expect_last(seen, "pytest", "failed", 1, 1, 1, std::nullopt);
    const json& run = seen.updates.back()["run"];
    EXPECT_EQ(result_names(run),
              (std::vector<std::string>{"test_calc.py::test_adds=passed", "test_calc.py::test_breaks=failed",
                                        "test_calc.py::test_later=skipped"}));
    EXPECT_EQ(run["id"], 1);
    EXPECT_EQ(run["sessionId"], "py");
    EXPECT_TRUE(seen.updates.front()["started"].get<bool>());
}

TEST_F(TestRuns, NodeTestRunnerTap) {
    write(dir.path() / "node" / "calc.test.mjs",
          "import test from 'node:test';\nimport assert from 'node:assert';\n"
          "test('adds', () => { assert.strictEqual(1 + 2, 3); });\n"
          "test('breaks', () => { assert.strictEqual(1 + 1, 3); });\n"
          "test('later', { skip: true }, () => {});\n");
    open("node", "node --test --test-reporter=tap", dir.path() / "node");
    Seen seen = until_exit("node");
    expect_last(seen, "Node", "failed", 1, 1, 1, 3);
    EXPECT_EQ(result_names(seen.updates.back()["run"]),
              (std::vector<std::string>{"adds=passed", "breaks=failed", "later # SKIP=skipped"}));
}

class VitestRuns : public TestRuns {
protected:
    void SetUp() override {
        fs::path project = dir.path() / "vt";
        write(project / "sum.test.ts",
              "import { test, expect } from 'vitest';\n"
              "test('adds', () => { expect(1 + 2).toBe(3); });\n"
              "test('breaks', () => { expect(1 + 1).toBe(3); });\n"
              "test.skip('later', () => {});\n");
        write(project / "package.json", "{\"type\": \"module\"}\n");
        // The page's own Vitest.
        fs::create_directory_symlink(SOURCE / "web" / "node_modules", project / "node_modules");
    }
};

TEST_F(VitestRuns, OneRun) {
    open("vt", "node_modules/.bin/vitest run", dir.path() / "vt");
    Seen seen = until_exit("vt", 120s);
    expect_last(seen, "Vitest", "failed", 1, 1, 1, 3);
    EXPECT_EQ(seen.updates.back()["run"]["id"], 1);
}

TEST_F(VitestRuns, WatchModeRerunsAreNewRunsAndRepaintsAreNot) {
    // "watch" keeps watching where a CI variable in the environment would make plain vitest run once.
    open("vw", "exec node_modules/.bin/vitest watch", dir.path() / "vt");
    auto first_ended = [&](const json& line) {
        return line.value("event", "") == "pty-test-vw" && line["payload"]["run"]["status"] == "failed" &&
               line["payload"]["run"]["total"] == 3;
    };
    ASSERT_TRUE(qm.line_where(first_ended, 120s)) << "no first run";
    // The runner's file watcher may still be starting when the first run ends, so the edit is
    // repeated until a re-run begins.
    std::optional<json> rerun;
    for (int edit = 1; edit <= 6 && !rerun; ++edit) {
        std::ofstream(dir.path() / "vt" / "sum.test.ts", std::ios::app) << "// edit " << edit << "\n";
        rerun = qm.line_where(
            [](const json& line) {
                return line.value("event", "") == "pty-test-vw" && line["payload"]["run"]["id"].get<int>() >= 2;
            },
            60s);
    }
    ASSERT_TRUE(rerun) << "no re-run";
    EXPECT_TRUE((*rerun)["payload"]["started"].get<bool>());
    // Let the re-run finish and its screen settle, then end the terminal.
    std::this_thread::sleep_for(3s);
    call("pty_kill", {{"sessionId", "vw"}});
    Seen seen = until_exit("vw");
    std::string all = seen.output;
    // Every re-run the runner announced is one new run; the repainted results after each screen
    // clear started none.
    std::size_t reruns = 0;
    for (std::size_t at = all.find("RERUN"); at != std::string::npos; at = all.find("RERUN", at + 1)) ++reruns;
    json last = seen.updates.empty() ? (*rerun)["payload"] : seen.updates.back();
    EXPECT_GE(last["run"]["id"].get<std::size_t>(), 2u);
    if (reruns > 0) {
        EXPECT_EQ(last["run"]["id"].get<std::size_t>(), 1 + reruns) << all;
    }
}

TEST_F(TestRuns, RecordedRunnersReplayed) {
    struct Row {
        std::string file, runner, status;
        int passed, failed, skipped;
        std::optional<int> total;
        std::vector<std::string> some_results;
    } rows[] = {
        {"go-verbose.txt",
         "Go",
         "failed",
         2,
         1,
         1,
         std::nullopt,
         {"example.com/calc/a" + ARROW + "TestAdd=passed", "example.com/calc/a" + ARROW + "TestLater=skipped",
          "example.com/calc/a=passed", "example.com/calc/b" + ARROW + "TestSub=failed", "example.com/calc/b=failed"}},
        // Without -v a failing test is printed after the previous package's line has ended the run,
        // so only the package lines count.
        {"go-plain.txt",
         "Go",
         "failed",
         1,
         1,
         0,
         std::nullopt,
         {"example.com/calc/a=passed", "example.com/calc/b=failed"}},
        // libtest ends its colours with "ESC ( B", which leaves a "B" after "ok" and "FAILED": the
        // per-target summaries are not recognised, so the run is still running when output ends.
        {"cargo.txt",
         "Cargo",
         "interrupted",
         2,
         1,
         1,
         4,
         {"unittests src/lib.rs" + ARROW + "tests::adds=passed", "unittests src/lib.rs" + ARROW + "tests::slow=skipped",
          "tests/api.rs" + ARROW + "breaks=failed"}},
        {"jest.txt", "Jest", "failed", 2, 1, 1, 4, {}},
        {"playwright.txt",
         "Playwright",
         "failed",
         2,
         1,
         1,
         4,
         {"pw/calc.spec.js:2:1 \u203A adds=passed", "pw/calc.spec.js:3:1 \u203A breaks=failed",
          "pw/calc.spec.js:4:6 \u203A later=skipped"}},
        // In a terminal Bun marks results with glyphs, which count only for other runners.
        {"bun.txt", "Bun", "failed", 1, 1, 1, 3, {}},
    };
    int n = 0;
    for (const auto& row : rows) {
        std::string id = "rec-" + std::to_string(++n);
        open(id, "cat '" + (SOURCE / "tests/testing/recordings" / row.file).string() + "'", dir.path());
        Seen seen = until_exit(id);
        SCOPED_TRACE(row.file);
        expect_last(seen, row.runner, row.status, row.passed, row.failed, row.skipped, row.total);
        if (seen.updates.empty()) continue;
        auto names = result_names(seen.updates.back()["run"]);
        for (const auto& want : row.some_results)
            EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
        if (row.runner != "Jest") {
            EXPECT_EQ(seen.updates.back()["run"]["id"], 1);
        }
        // The answer of pty_test_run is the last update with "started" false.
        json answer = call("pty_test_run", {{"sessionId", id}});
        json want = seen.updates.back();
        want["started"] = false;
        EXPECT_EQ(answer["ok"], want);
    }
}

TEST_F(TestRuns, NoTestsNoEventsAndAReopenedTerminalStartsOver) {
    open("plain", "printf 'hello\\nok\\nFAIL?\\n'; sleep 0.3", dir.path());
    Seen seen = until_exit("plain");
    EXPECT_TRUE(seen.updates.empty());
    EXPECT_EQ(call("pty_test_run", {{"sessionId", "plain"}})["ok"], json());

    const std::string tap = "printf 'TAP version 13\\nok 1 - a\\n'; sleep 0.3";
    open("again", tap, dir.path());
    seen = until_exit("again");
    ASSERT_FALSE(seen.updates.empty());
    // The child exited during the run: one update at once, interrupted.
    EXPECT_EQ(seen.updates.back()["run"]["status"], "interrupted");
    auto generation = seen.updates.back()["generation"].get<std::uint64_t>();
    call("pty_kill", {{"sessionId", "again"}});
    open("again", tap, dir.path());
    seen = until_exit("again");
    ASSERT_FALSE(seen.updates.empty());
    EXPECT_GT(seen.updates.back()["generation"].get<std::uint64_t>(), generation);
    EXPECT_EQ(seen.updates.back()["run"]["id"], 1);
}

}  // namespace testing_test_runs_dispatch_test
