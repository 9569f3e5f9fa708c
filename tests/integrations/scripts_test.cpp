// The embedded scripts run as the agents run them: the hook script under the real python3 (JSON on
// standard input, the report path in the environment, the process walk through real node and sh
// parents), the relay under python3 with chained commands, the opencode plugin under node and the
// pi extension transpiled with the page's TypeScript, each with a stand-in host.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "integrations/claude_statusline.hpp"
#include "integrations/integration_scripts.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace integrations_scripts_test {

namespace fs = std::filesystem;
using json::Value;

namespace {

// Each test writes an embedded script into a fresh temporary directory, builds a shell command
// line around it, runs it to the end and compares the files left behind with expected text. The
// two table-driven tests start their cases in the background of one shell and close with `wait`,
// so no result is read while a script is still writing. Cases stay apart because each has its own
// report path or its own folder. The Node tests add a small host module that drives the script and
// prints what it saw.
const std::string MISSING = "<missing>";

// When there is nothing to read the result is MISSING, not an error, so a table can expect "no
// report written" with the same string comparison that checks contents.
std::string read(const fs::path& path) { return files::read_all(path).value_or(MISSING); }

using testing_shell::write;

// Runs a shell command line; its exit status.
int run(const std::string& command) {
    // std::system returns a wait status, not an exit code: exit 3 arrives as 768 and WEXITSTATUS
    // turns it back into 3. A shell that was killed or could not be started gives -1, which no
    // check for 0 accepts.
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Relays the hook input through `sh -c` the way agents run hook commands.
constexpr std::string_view AGENT_STAND_IN = R"(const { spawnSync } = require("child_process");
const input = require("fs").readFileSync(process.env.QM_INPUT_FILE);
const result = spawnSync("/bin/sh", ["-c", process.env.QM_HOOK], { input, stdio: ["pipe", "inherit", "inherit"] });
process.exit(result.status === null ? 1 : result.status);
)";

}  // namespace

TEST(SessionHookScript, WritesTheReportAsTheAgentsRunIt) {
    // `configured` is the agent name handed to the script as its argument, while `package` decides
    // which process stands above it; the two may disagree. Where the script must leave a report
    // alone, `expected` repeats `previous`.
    struct Case {
        const char* name;
        std::string package;  // the agent's entry script under node_modules; empty: python3 started directly
        std::string args;     // the agent's arguments
        std::string configured;
        std::string input;
        std::string previous;  // the report before the run; empty: none
        std::string env;       // more variables
        std::string expected;  // the report after the run
    };
    // The shared tail of many inputs: a case puts its own fields and a comma before it and the
    // closing brace after it, so it must not end in a comma.
    const std::string start = R"("hook_event_name": "SessionStart", "cwd": "/w")";
    const std::vector<Case> cases = {
        {"direct", "", "", "claude", R"({"session_id": "s1", "transcript_path": "/t.jsonl", )" + start + "}", "", "",
         R"({"agent": "claude", "id": "s1", "cwd": "/w", "path": "/t.jsonl"})"},
        {"claude plan", "@anthropic-ai/claude-code/cli.js", "--permission-mode plan", "claude",
         R"({"session_id": "s1", )" + start + "}", "", "",
         R"({"agent": "claude", "id": "s1", "cwd": "/w", "permission_mode": "plan"})"},
        {"claude unknown option", "@anthropic-ai/claude-code/cli.js", "--frobnicate --permission-mode plan", "claude",
         R"({"session_id": "s1", )" + start + "}", "", "", R"({"agent": "claude", "id": "s1", "cwd": "/w"})"},
        {"claude print mode", "@anthropic-ai/claude-code/cli.js", "-p hello", "claude",
         R"({"session_id": "s1", )" + start + "}", R"({"agent": "claude", "id": "old"})", "",
         R"({"agent": "claude", "id": "old"})"},
        {"codex runs claude's hook", "@openai/codex/bin/codex.js", "--yolo", "claude",
         R"({"session_id": "c1", "permission_mode": "bypassPermissions", )" + start + "}", "", "",
         R"({"agent": "codex", "id": "c1", "cwd": "/w", "permission_mode": "bypassPermissions"})"},
        {"codex exec", "@openai/codex/bin/codex.js", "exec hi", "codex", R"({"session_id": "c1", )" + start + "}", "",
         "", MISSING},
        {"subagent", "", "", "claude", R"({"session_id": "s2", "agent_id": "sub", )" + start + "}",
         R"({"agent": "claude", "id": "old"})", "", R"({"agent": "claude", "id": "old"})"},
        {"gemini flags", "@google/gemini-cli/dist/index.js", "--approval-mode yolo -m x", "gemini",
         R"({"session_id": "g1", )" + start + "}", "", "",
         R"({"agent": "gemini", "id": "g1", "cwd": "/w", "flags": ["--approval-mode", "yolo"]})"},
        {"gemini flag with =", "@google/gemini-cli/dist/index.js", "--approval-mode=yolo", "gemini",
         R"({"session_id": "g1", )" + start + "}", "", "",
         R"({"agent": "gemini", "id": "g1", "cwd": "/w", "flags": ["--approval-mode=yolo"]})"},
        {"broken previous report", "", "", "claude", R"({"sessionId": "s3", "cwd": "/w\u00e9"})", "{oops", "",
         R"({"agent": "claude", "id": "s3", "cwd": "/w\u00e9"})"},
        {"same session", "", "", "claude", R"({"session_id": "k1", "hook_event_name": "Stop"})",
         R"({"agent": "grok", "id": "k1", "permission_mode": "auto"})", "",
         R"({"agent": "grok", "id": "k1", "cwd": null, "permission_mode": "auto"})"},
        {"cursor runs claude's hook", "", "", "claude", R"({"session_id": "s4", "cursor_version": "1"})", "", "",
         MISSING},
        {"cursor in its editor", "", "", "cursor", R"({"conversation_id": "s4"})", "", "", MISSING},
        {"claude under cursor's variable", "", "", "claude", R"({"session_id": "s4"})", "", "CURSOR_VERSION=1",
         MISSING},
        {"workspace roots", "", "", "qwen", R"({"conversation_id": "u1", "workspace_roots": ["/r"]})", "", "",
         R"({"agent": "qwen", "id": "u1", "cwd": "/r"})"},
        {"not an object", "", "", "claude", "[1]", "", "", MISSING},
    };
    testing_shell::TempDir dir;
    auto script = dir.path() / "hooks" / "quillmark-session.py";
    write(script, integration_scripts::session_hook());
    // Every case at once, each with its own report: python's start-up dominates the time.
    std::string all;
    int n = 0;
    for (const auto& c : cases) {
        // Files are numbered from 1 in table order, and the checking loop below counts the same
        // way; skipping a case in one loop only would compare reports with the wrong rows.
        auto report = dir.path() / ("report-" + std::to_string(++n) + ".json");
        auto input = dir.path() / ("input-" + std::to_string(n) + ".json");
        write(input, c.input);
        // An empty `previous` leaves the file absent instead of creating an empty one, which would
        // be a different starting state.
        if (!c.previous.empty()) write(report, c.previous);
        std::string hook = "python3 '" + script.string() + "' " + c.configured;
        // A CURSOR_VERSION inherited from the surrounding shell would change the outcome, so it is
        // removed first. `c.env` comes after the removal, which lets one case set it again.
        std::string env = "env -u CURSOR_VERSION QUILLMARK_SESSION_REPORT='" + report.string() + "' " + c.env + " ";
        if (c.package.empty()) {
            all += env + hook + " < '" + input.string() + "' &\n";
        } else {
            // The path matters as much as the content: node's command line then reads like the
            // real agent's, for example .../node_modules/@openai/codex/bin/codex.js exec hi. Cases
            // with the same package rewrite identical text, and nothing has been started yet.
            auto entry = dir.path() / "node_modules" / c.package;
            write(entry, AGENT_STAND_IN);
            all += env + "QM_INPUT_FILE='" + input.string() + "' QM_HOOK=\"" + hook + "\" node '" + entry.string() +
                   "' " + c.args + " &\n";
        }
    }
    // A bare `wait` returns 0 once all background jobs have ended, whatever their own exit codes
    // were. This line therefore only orders the steps; the reports below show how each script did.
    ASSERT_EQ(run(all + "wait"), 0);
    n = 0;
    for (const auto& c : cases)
        EXPECT_EQ(read(dir.path() / ("report-" + std::to_string(++n) + ".json")), c.expected) << c.name;
    // Outside a terminal nothing is read or written.
    EXPECT_EQ(run("env -u QUILLMARK_SESSION_REPORT python3 '" + script.string() + "' claude < /dev/null"), 0);
    // The test itself creates no .tmp files, so one found beside the reports would have been left
    // by a script.
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) left += entry.path().extension() == ".tmp";
    EXPECT_EQ(left, 0u);
}

TEST(StatusLineRelay, KeepsTheNewestReadingOfEachWindow) {
    // `taken` tells whether `five_hour` must replace the saved reading or the saved one must
    // survive.
    struct Case {
        const char* name;
        Value saved;  // the usage file before; null: none
        Value five_hour;
        bool taken;
    };
    long long now = std::time(nullptr);
    // The reset time of the saved window, two hours ahead so that it cannot pass during the run.
    // The cases shift it by seconds to get the same, an older or a newer window.
    long long r = now + 7200;
    // A null reset leaves the key out altogether, which is how the "no reset time" case gets its
    // input.
    auto window = [](double used, Value resets) {
        Value w = {{"used_percentage", used}};
        if (!resets.is_null()) w["resets_at"] = resets;
        return w;
    };
    // `age` is in seconds and only moves updatedAt back; the reset time stays at r.
    auto saved = [&](double used, long long age) {
        return Value{{"updatedAt", now - age}, {"fiveHour", window(used, r)}, {"sevenDay", nullptr}};
    };
    // With 50 saved, 40 at r + 100 still counts as the same window and is refused for being lower.
    // 90 at r - 4000 is refused although higher, since its window is older, while 10 at r + 20000
    // opens a new one. The saving aged 4000 seconds gives way to 40 even with an unchanged reset
    // time.
    const std::vector<Case> cases = {
        {"first reading", nullptr, window(10, r), true},
        {"lower in the same window", saved(50, 60), window(40, r + 100), false},
        {"an older window", saved(50, 60), window(90, r - 4000), false},
        {"a new window", saved(50, 60), window(10, r + 20000), true},
        {"a stale saving", saved(50, 4000), window(40, r), true},
        {"no reset time", saved(50, 60), window(40, nullptr), true},
        {"not comparable", saved(50, 60), window(40, "soon"), true},
    };
    testing_shell::TempDir dir;
    // The command line passes no target path, and the usage file is expected one level above the
    // script's hooks folder. Each case therefore needs its own copy of the relay.
    auto folder = [&](std::size_t i) { return dir.path() / ("claude-" + std::to_string(i)); };
    auto relay_line = [&](std::size_t i) {
        return "python3 '" + (folder(i) / "hooks" / "quillmark-statusline.py").string() + "' < '" +
               (folder(i) / "input.json").string() + "'";
    };
    std::string all;
    for (std::size_t i = 0; i <= cases.size(); ++i) {
        write(folder(i) / "hooks" / "quillmark-statusline.py", integration_scripts::statusline_relay());
        // The last folder gets an input with nothing to save: its usage file is not written.
        Value input =
            i < cases.size() ? Value{{"rate_limits", {{"five_hour", cases[i].five_hour}}}} : Value{{"model", {}}};
        write(folder(i) / "input.json", input.dump());
        // The size check comes first because the extra last round has no row to index. A null
        // `saved` writes no file, as for the first reading.
        if (i < cases.size() && !cases[i].saved.is_null())
            write(folder(i) / "quillmark-usage.json", cases[i].saved.dump());
        all += relay_line(i) + " &\n";
    }
    ASSERT_EQ(run(all + "wait"), 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // A usage file that was never written reads as MISSING, which is not JSON, so the next
        // line stops with the case's name.
        auto after = json::parse(read(folder(i) / "quillmark-usage.json"));
        ASSERT_TRUE(after) << c.name;
        // The whole window is compared, so usage and reset time must change or stay together.
        // `saved` may be null only where `taken` is true, and then it is not indexed.
        EXPECT_EQ((*after)["fiveHour"], c.taken ? c.five_hour : c.saved["fiveHour"]) << c.name;
        EXPECT_TRUE((*after)["sevenDay"].is_null()) << c.name;
    }
    EXPECT_FALSE(fs::exists(folder(cases.size()) / "quillmark-usage.json"));
}

TEST(StatusLineRelay, RunsTheChainedCommandAndEndsASlowOne) {
    testing_shell::TempDir dir;
    auto relay = dir.path() / "claude" / "hooks" / "quillmark-statusline.py";
    write(relay, integration_scripts::statusline_relay());
    auto chain = dir.path() / "claude" / "hooks" / "quillmark-statusline.chain";
    auto out = dir.path() / "out.txt";
    // The pipeline's status is that of python3, its last command. The redirection empties the
    // output file on each run, so an empty result cannot be text left from the run before.
    auto relay_to_out = "printf 'in' | python3 '" + relay.string() + "' > '" + out.string() + "'";
    auto nested_relay =
        "printf 'in' | QUILLMARK_STATUSLINE=1 python3 '" + relay.string() + "' > '" + out.string() + "'";

    // `cat` shows that the relay passes its own input on, and the printf shows the variable it
    // sets for the command: "in" followed by " 1". The leading spaces and the final newline in the
    // chain file must do no harm.
    write(chain, "  cat; printf ' %s' \"$QUILLMARK_STATUSLINE\"\n");
    ASSERT_EQ(run(relay_to_out), 0);
    EXPECT_EQ(read(out), "in 1");
    ASSERT_EQ(run(nested_relay), 0);  // a relay chained to itself stops
    EXPECT_EQ(read(out), "");

    auto pids = dir.path() / "pids";
    // The chained shell records its own pid and that of a background child, then waits. With two
    // processes the test can tell whether the child ends too, not just the shell.
    write(chain, "sleep 90 & echo $$ $! > '" + pids.string() + "'; wait");
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run(relay_to_out), 0);
    auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that a slow command is given time before it is ended; the upper one
    // leaves slack for a busy machine. The steady clock keeps wall-clock changes out of the
    // measurement.
    EXPECT_GE(took, std::chrono::seconds(9));
    EXPECT_LT(took, std::chrono::seconds(60));  // the chained command alone would take 90
    EXPECT_EQ(read(out), "");
    std::istringstream ids(read(pids));
    // If the pid file is missing or incomplete, `sleeper` stays 0 and the assertion below stops
    // the test before a meaningless /proc entry is looked up.
    int shell = 0, sleeper = 0;
    ids >> shell >> sleeper;
    ASSERT_GT(sleeper, 0);
    for (int pid : {shell, sleeper}) {
        // Gone, or a zombie waiting for a parent that does not reap.
        std::string stat = read("/proc/" + std::to_string(pid) + "/stat");
        // In /proc stat the state letter follows the command name in parentheses, so ") Z "
        // matches a zombie.
        EXPECT_TRUE(stat == MISSING || stat.find(") Z ") != std::string::npos) << stat;
    }
}

TEST(OpencodePlugin, ReportsTheSessionTheInterfaceShows) {
    testing_shell::TempDir dir;
    // This makes node load the .js files here as ES modules, which the host's import lines and
    // top-level await require.
    write(dir.path() / "package.json", "{\"type\": \"module\"}");
    write(dir.path() / "quillmark-session.js", integration_scripts::opencode_plugin());
    write(dir.path() / "quillmark-session" / "tui.js", integration_scripts::OPENCODE_TUI_ENTRY);
    auto report = dir.path() / "report.json";
    // `take` removes the report after reading it, so every entry in `seen` stands for a separate
    // write and the 600 ms stay on one session must add none. Session "late" is absent from
    // `sessions` and must add none either. The disposers run last, since a timer still active
    // would keep node from exiting.
    write(dir.path() / "host.js", R"(import plugin from "./quillmark-session/tui.js";
import { existsSync, readFileSync, rmSync } from "node:fs";
const report = process.env.QUILLMARK_SESSION_REPORT;
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const sessions = { a: { directory: "/a" }, b: {} };
let route = { name: "home" };
const disposers = [];
const api = {
  route: { get current() { return route; } },
  state: { session: { get: (id) => sessions[id] } },
  lifecycle: { onDispose: (fn) => disposers.push(fn) },
};
const seen = [];
const take = () => { if (existsSync(report)) { seen.push(readFileSync(report, "utf8")); rmSync(report); } };
if (plugin.id !== "quillmark.session-selection") throw new Error("id");
await plugin.tui(api);
route = { name: "session", params: { sessionID: "late" } };  // routed before its data is loaded
await sleep(300); take();
route = { name: "session", params: { sessionID: "a" } };
await sleep(300); take();
await sleep(600); take();  // staying on one session writes once
route = { name: "session", params: { sessionID: "b" } };
await sleep(300); take();
disposers.forEach((fn) => fn());
console.log(JSON.stringify(seen));
)");
    auto out = dir.path() / "out.txt";
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && QUILLMARK_SESSION_REPORT='" + report.string() +
                  "' node host.js > '" + out.string() + "'"),
              0);
    // Two entries are expected, each a JSON text inside the printed JSON array, hence the double
    // escaping. Session b has no directory, so its cwd is the folder node was started in.
    EXPECT_EQ(read(out),
              "[\"{\\\"agent\\\":\\\"opencode\\\",\\\"id\\\":\\\"a\\\",\\\"cwd\\\":\\\"/a\\\"}\","
              "\"{\\\"agent\\\":\\\"opencode\\\",\\\"id\\\":\\\"b\\\",\\\"cwd\\\":\\\"" +
                  dir.path().string() + "\\\"}\"]\n");
    // Without the variable the plugin does nothing and keeps no timer: node ends at once.
    ASSERT_EQ(run("cd '" + dir.path().string() +
                  "' && env -u QUILLMARK_SESSION_REPORT node -e "
                  "'import(\"./quillmark-session.js\").then((m) => m.default.tui({}))'"),
              0);
}

TEST(PiExtension, ReportsInteractiveSessionsWithTheirFlags) {
    testing_shell::TempDir dir;
    write(dir.path() / "package.json", "{\"type\": \"module\"}");
    write(dir.path() / "quillmark-session.ts", integration_scripts::pi_extension());
    std::string typescript = std::string(QUILLMARK_SOURCE_DIR) + "/web/node_modules/typescript";
    // transpileModule only strips the types, so type errors do not show up here. The program sits
    // in single quotes for the shell and must not contain one itself.
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && node -e '" + "const ts = require(\"" + typescript +
                  "\"); const fs = require(\"fs\");"
                  "const out = ts.transpileModule(fs.readFileSync(\"quillmark-session.ts\", \"utf8\"),"
                  "{ compilerOptions: { module: ts.ModuleKind.ES2022, target: ts.ScriptTarget.ES2022 } });"
                  "fs.writeFileSync(\"quillmark-session.js\", out.outputText);'"),
              0);
    auto report = dir.path() / "report.json";
    // The order matters: the call without a UI goes first and must leave no file, so the report
    // read at the end can only come from agent_end. Any throw gives node a non-zero exit and fails
    // the run below.
    write(dir.path() / "host.js", R"(import extension from "./quillmark-session.js";
import { existsSync, readFileSync } from "node:fs";
const handlers = {};
extension({ on: (event, handler) => { handlers[event] = handler; } });
if (Object.keys(handlers).sort().join() !== "agent_end,agent_start,session_start") throw new Error("events");
const ctx = (hasUI, id) => ({ hasUI, cwd: "/p", sessionManager: { getSessionId: () => id, getSessionFile: () => "/s/" + id } });
handlers.session_start({}, ctx(false, "headless"));
if (existsSync(process.env.QUILLMARK_SESSION_REPORT)) throw new Error("headless runs never report");
handlers.agent_end({}, ctx(true, "one"));
console.log(readFileSync(process.env.QUILLMARK_SESSION_REPORT, "utf8"));
)");
    auto out = dir.path() / "out.txt";
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && QUILLMARK_SESSION_REPORT='" + report.string() +
                  "' node host.js --tools read,bash --model x -nt > '" + out.string() + "'"),
              0);
    // `--tools` keeps its value and `-nt` stays, while `--model x` is left out of the flags. The
    // last newline comes from console.log.
    EXPECT_EQ(read(out),
              "{\"agent\":\"pi\",\"id\":\"one\",\"path\":\"/s/one\",\"cwd\":\"/p\","
              "\"flags\":[\"--tools\",\"read,bash\",\"-nt\"]}\n");
}

}  // namespace integrations_scripts_test
