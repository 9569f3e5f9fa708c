// Browser-test observation end to end through the real qm-dispatch: terminals whose node children
// read the four variables and post to the real endpoint, and the preload scripts' rules under node.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>

#include "dispatch_process.hpp"
#include "support/encoding.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace testing_browser_observation_dispatch_test {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The source tree, set at build time. The tests read the original scripts and the Playwright
// fixture from it.
const fs::path SOURCE = QUILLMARK_SOURCE_DIR;

// Prints the observation variables, then posts one binary frame (or, with an argument, the
// refusals that must reach nothing) and prints each status.
const char* POSTER = R"JS(
const env = process.env;
const show = (name) => console.log(`${name}=${JSON.stringify(env[name] ?? null)}`);
['NODE_OPTIONS', 'QUILLMARK_TEST_ENDPOINT', 'QUILLMARK_TEST_TOKEN', 'QUILLMARK_TEST_BINARY'].forEach(show);
const jpeg = Buffer.from([0xff, 0xd8, 7, 7, 7, 0xff, 0xd9]);
const meta = Buffer.from(JSON.stringify({ type: 'frame', pageId: 'page-1', timestamp: Date.now(), url: 'http://localhost/',
  title: 'Form', width: 640, height: 480, browserName: 'chromium' }));
const length = Buffer.alloc(4);
length.writeUInt32BE(meta.length);
fetch(env.QUILLMARK_TEST_ENDPOINT, { method: 'POST', body: Buffer.concat([length, meta, jpeg]),
  headers: { Authorization: `Bearer ${env.QUILLMARK_TEST_TOKEN}`, 'Content-Type': 'application/octet-stream' } })
  .then((r) => console.log(`status=${r.status}`), (e) => console.log(`error=${e.message}`));
)JS";

// Starts the dispatch process with its folders in a temporary place, runs shell commands in its
// terminals and collects what they print together with the browser events they cause.
class Observation : public ::testing::Test {
protected:
    // Declared first because the two paths below are built from it. Being destroyed last, it also
    // outlives the process that uses the folder.
    testing_shell::TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path errors = dir.path() / "stderr.txt";
    std::unique_ptr<testing_shell::DispatchProcess> qm;

    // The data folder is a parameter so that a test can choose a path for which observation cannot
    // be set up.
    void start(const fs::path& data_home) {
        qm = std::make_unique<testing_shell::DispatchProcess>(
            std::map<std::string, std::string>{{"HOME", dir.path().string()},
                                               {"XDG_DATA_HOME", data_home.string()},
                                               {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                               {"NO_UPDATE_NOTIFIER", "1"}},
            errors);
    }

    // The terminal's whole output once it has exited, and its browser events.
    struct Run {
        std::string output;
        std::vector<json> events;
    };
    // Writes the script to poster.js, replacing the one of an earlier run, and runs it under node
    // in the temporary folder.
    Run run(const std::string& id, const std::string& script) {
        testing_shell::write(dir.path() / "poster.js", script);
        return run_command(id, "node poster.js", dir.path());
    }

    // With `until_closed`, the events are read until a page's "closed" event (it comes last).
    Run run_command(const std::string& id, const std::string& command, const fs::path& cwd,
                    std::chrono::seconds timeout = 60s, bool until_closed = false) {
        // The command is given to /bin/sh with -c, so the terminal exits when the command does,
        // and that exit ends the first wait below.
        json answer = qm->call("pty_ensure", {{"sessionId", id},
                                              {"shell", "/bin/sh"},
                                              {"args", {"-c", command}},
                                              {"cwd", cwd.string()},
                                              {"env", json::array()}});
        EXPECT_TRUE(answer.contains("ok")) << answer.dump();
        Run out;
        bool exited = false;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // Sorts one line from the process: terminal output is decoded from Base64 and appended,
        // browser events are kept in order, and the exit is noted. Events of other terminals are
        // ignored.
        auto take = [&](const json& line) {
            std::string event = line.value("event", "");
            if (event == "pty-data-" + id)
                out.output += base64::decode(line["payload"]["data"].get<std::string>()).value();
            if (event == "test-browser-" + id) out.events.push_back(line["payload"]);
            if (event == "pty-exit-" + id) exited = true;
        };
        // Lines the process object already holds are taken first, or early output would be lost.
        // They are then cleared, so that a later run under the same id does not count them again.
        for (const auto& line : qm->seen) take(line);
        qm->seen.clear();
        // A quiet spell of 5 seconds does not end the wait. Only the exit or the deadline does.
        while (!exited && std::chrono::steady_clock::now() < deadline)
            if (auto line = qm->next(5s)) take(*line);
        // A browser event may follow the exit by a main-loop turn.
        auto waiting = [&] { return out.events.empty() || (until_closed && out.events.back()["type"] != "closed"); };
        // The else belongs to the inner if, so it runs when nothing came for 2 seconds. Without
        // until_closed that ends the wait, so a run that causes no browser events returns soon
        // instead of using up its whole timeout. With it, silence is tolerated until the deadline.
        while (waiting() && std::chrono::steady_clock::now() < deadline)
            if (auto line = qm->next(2s))
                take(*line);
            else if (!until_closed)
                break;
        // After a timeout the output so far is shown and the partial result is still returned.
        EXPECT_TRUE(exited) << out.output;
        return out;
    }

    // Finds the first "name=" in the output and returns the rest of that line. Carriage returns
    // are excluded because a terminal ends its lines with them. The name becomes part of a regular
    // expression, so it must hold no special characters. "<missing>" means the line was never
    // printed, unlike "null", which the script prints for an unset variable.
    static std::string value_of(const std::string& output, const std::string& name) {
        std::smatch m;
        if (!std::regex_search(output, m, std::regex(name + "=([^\r\n]*)"))) return "<missing>";
        return m[1];
    }
};

// Follows one frame from a node process in a terminal to the page event and on to a frozen copy,
// then checks that the token does not outlive its terminal.
TEST_F(Observation, NodeInATerminalPostsAFrameThePageCanLoadAndFreeze) {
    start(data);
    Run first = run("t1", POSTER);
    fs::path preload = data / "com.hollowbrook.app" / "integrations" / "testing-v1" / "playwright-preload.cjs";
    // The script prints values as JSON, so parsing restores the quotes inside. The option starts
    // with a space although NODE_OPTIONS had no earlier value, and the path is quoted.
    EXPECT_EQ(json::parse(value_of(first.output, "NODE_OPTIONS")), " --require \"" + preload.string() + "\"");
    std::string endpoint = json::parse(value_of(first.output, "QUILLMARK_TEST_ENDPOINT"));
    EXPECT_TRUE(std::regex_match(endpoint, std::regex(R"(http://127\.0\.0\.1:\d+/frame)"))) << endpoint;
    std::string token = json::parse(value_of(first.output, "QUILLMARK_TEST_TOKEN"));
    // The token has the form of a version 4 UUID: a 4 opens the third group, and 8, 9, a or b the
    // fourth.
    EXPECT_TRUE(
        std::regex_match(token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // This value is not parsed, so the quotes of the printed JSON string are still there.
    EXPECT_EQ(value_of(first.output, "QUILLMARK_TEST_BINARY"), "\"1\"");
    EXPECT_EQ(value_of(first.output, "status"), "204") << first.output;
    for (const char* name : {"playwright-preload.cjs", "playwright-stream.cjs", "playwright-activity.cjs"})
        EXPECT_EQ(testing_shell::read(preload.parent_path() / name),
                  testing_shell::read(SOURCE / "src" / "testing" / "scripts" / name));

    ASSERT_EQ(first.events.size(), 1u) << first.output;
    const json& frame = first.events[0];
    EXPECT_EQ(frame["image"], nullptr);
    EXPECT_EQ(frame["pageId"], "page-1");
    std::string image_id = frame["imageId"];
    // The terminal has already exited here, so its frame stays available to the page after the
    // end.
    json frozen = qm->call("test_browser_freeze", {{"imageId", image_id}});
    ASSERT_TRUE(frozen.contains("ok")) << frozen.dump();
    EXPECT_NE(frozen["ok"], image_id);
    EXPECT_EQ(qm->call("test_browser_freeze", {{"imageId", "00000000-0000-4000-8000-000000000000"}})["err"],
              "Browser frame is no longer available");

    // The terminal has ended: its token is refused; a reopened terminal gets a new one, same endpoint.
    Run second = run("t1", POSTER);
    EXPECT_EQ(value_of(second.output, "QUILLMARK_TEST_ENDPOINT"), value_of(first.output, "QUILLMARK_TEST_ENDPOINT"));
    EXPECT_NE(value_of(second.output, "QUILLMARK_TEST_TOKEN"), value_of(first.output, "QUILLMARK_TEST_TOKEN"));
    std::string replay = std::string(POSTER);
    // Turns the Bearer template into one that holds the first run's token as a quoted text, so the
    // script no longer reads the token of its own terminal.
    replay.replace(replay.find("env.QUILLMARK_TEST_TOKEN}`"), std::string("env.QUILLMARK_TEST_TOKEN}`").size(),
                   "'" + token + "'}`");
    // Terminal t2 is live and has a valid token of its own, so the 400 can only come from the old
    // token.
    Run stale = run("t2", replay);
    EXPECT_EQ(value_of(stale.output, "status"), "400") << stale.output;
    EXPECT_TRUE(stale.events.empty());
}

TEST_F(Observation, ATerminalStartsWithoutObservationWhenSetUpFails) {
    // The preload path stands between double quotes in NODE_OPTIONS, and a quote in the folder
    // name makes set-up refuse it.
    start(dir.path() / "da\"ta");
    Run plain = run("q", POSTER);
    // The script still ran and printed its lines, so the failure cost only the observation and not
    // the terminal. NODE_OPTIONS is untouched as well.
    EXPECT_EQ(value_of(plain.output, "QUILLMARK_TEST_TOKEN"), "null");
    EXPECT_EQ(value_of(plain.output, "NODE_OPTIONS"), "null");
    // The process is ended before its error file is read, so that the message is not looked for
    // too early.
    qm->finish();
    EXPECT_NE(
        testing_shell::read(errors).find("[testing] Could not enable browser observation: unsupported preload path\n"),
        std::string::npos);
}

// Playwright as published, pinned by the fixture's lock file, with Debian's Chromium.
TEST_F(Observation, ARealPlaywrightRunStreamsStepsAndKeepsItsOutcome) {
    start(data);
    fs::path project = dir.path() / "pw";
    fs::create_directories(project);
    // The fixture is copied so that the installed packages and the results are written to the
    // temporary folder and not to the source tree.
    for (const char* name : {"package.json", "package-lock.json", "playwright.config.cjs", "form.spec.cjs"})
        fs::copy_file(SOURCE / "tests/fixtures/browser-tests" / name, project / name);
    // npm ci installs exactly what the lock file names and fails if it does not agree with
    // package.json. The browser download is skipped.
    std::string install = "cd '" + project.string() +
                          "' && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts "
                          ">/dev/null 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << "npm ci of the Playwright fixture failed";
    // Handed to the fixture through its environment. It must not turn up in any browser event.
    const std::string secret = "s3cret-entered-in-the-field";
    ::unsetenv("NODE_OPTIONS");

    for (const char* fail : {"0", "1"}) {
        std::string command = "FIXTURE_SECRET=" + secret + " FIXTURE_FAIL=" + fail + " npx playwright test";
        // The run without observation goes on beside the observed one.
        std::string plain_run =
            "cd '" + project.string() + "' && " + command + " --output=plain-results > plain.txt 2>&1";
        // The future is read only after the observed run. Both work in the same project folder,
        // which is why the plain run has its own results folder and output file.
        auto unobserved = std::async(std::launch::async, [plain_run] { return std::system(plain_run.c_str()); });
        // The echo prints the exit status of the test run as "exit=0" or the like, because the
        // terminal's output is all that is read back here.
        Run observed = run_command(std::string("pw") + fail, command + "; echo \"exit=$?\"", project, 120s, true);
        int plain = unobserved.get();
        // std::system returns a wait status, and WEXITSTATUS means something only for a process
        // that exited normally.
        ASSERT_TRUE(WIFEXITED(plain));
        std::string plain_output = testing_shell::read(project / "plain.txt");

        // The same outcome and summary as without observation.
        EXPECT_EQ(value_of(observed.output, "exit"), std::to_string(WEXITSTATUS(plain))) << observed.output;
        const std::string summary = *fail == '1' ? "1 failed" : "1 passed";
        EXPECT_NE(plain_output.find(summary), std::string::npos) << plain_output;
        EXPECT_NE(observed.output.find(summary), std::string::npos) << observed.output;

        // Frames of the viewport's size, the labelled steps, "closed" last; the password nowhere.
        std::vector<std::string> steps;
        std::size_t frames = 0;
        for (const json& e : observed.events) {
            // The whole event is searched as text, so the value is found in whichever field it
            // might appear.
            EXPECT_EQ(e.dump().find(secret), std::string::npos);
            if (e["type"] == "frame") {
                ++frames;
                EXPECT_EQ(e["width"], 800);
                EXPECT_EQ(e["height"], 600);
                EXPECT_TRUE(e.contains("imageId"));
            }
            // A step can also be reported as running or interrupted. Only completed ones are
            // counted, as proof that the step was followed to its end.
            if (e["type"] == "activity" && e["status"] == "completed") steps.push_back(e["label"]);
        }
        EXPECT_GT(frames, 0u) << observed.output;
        // The label names the field that was filled, not what was typed into it.
        EXPECT_NE(std::find(steps.begin(), steps.end(), "Fill · Password"), steps.end()) << json(steps).dump();
        EXPECT_NE(std::find(steps.begin(), steps.end(), "Click · Save"), steps.end()) << json(steps).dump();
        ASSERT_FALSE(observed.events.empty());
        EXPECT_EQ(observed.events.back()["type"], "closed");
    }
}

// The rules are written in JavaScript and get the folder of the preload scripts as their argument.
// They hold when node exits with 0.
TEST(PreloadScripts, RulesHoldUnderNode) {
    std::string command = "node " + (SOURCE / "tests/testing/browser_scripts/rules.cjs").string() + " " +
                          (SOURCE / "src/testing/scripts").string();
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

}  // namespace testing_browser_observation_dispatch_test
