// Records reach the page with their members in declared order, not sorted: one answer or event of
// each ordered record, read through build/qm-dispatch as it wrote them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../integrations/cli_fixture.hpp"
#include "../integrations/fake_agents.hpp"
#include "dispatch_process.hpp"

namespace app_record_order_dispatch_test {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

using Members = std::vector<std::string>;

// The member names of the object at `pointer` in `value`, in their written order.
Members members_at(const ordered_json& value, const std::string& pointer) {
    const ordered_json::json_pointer at(pointer);
    if (!value.contains(at)) return {"<missing " + pointer + ">"};
    Members out;
    for (const auto& [name, member] : value.at(at).items()) out.push_back(name);
    return out;
}

// The declared members that `actual` has, in declared order: a record may leave out an optional
// member, never reorder them or add one that is not declared.
Members declared_order(const Members& declared, const Members& actual) {
    Members out;
    for (const auto& name : declared)
        if (std::find(actual.begin(), actual.end(), name) != actual.end()) out.push_back(name);
    return out;
}

// The last line that qm-dispatch wrote for `want`, as written.
ordered_json written(const testing_shell::DispatchProcess& qm, const std::function<bool(const ordered_json&)>& want) {
    for (auto it = qm.ordered.rbegin(); it != qm.ordered.rend(); ++it)
        if (want(*it)) return *it;
    return nullptr;
}

const Members USAGE_REPORT = {"id", "name", "plan", "windows", "error", "updatedAt", "note", "warning"};
const Members USAGE_WINDOW = {"kind", "label", "usedPercent", "resetsAt", "resetsText"};
const Members TEST_UPDATE = {"run", "started", "generation", "revision"};
const Members TEST_RUN = {"id",    "sessionId", "runner", "command", "status",  "startedAt", "endedAt",
                          "total", "passed",    "failed", "skipped", "results", "output"};

}  // namespace

TEST(RecordOrder, AnswersAndEventsKeepTheirDeclaredMemberOrder) {
    cli_fixture::Home h("/usr/bin:/bin");
    fake_agents::install(h, "claude", fake_agents::CLAUDE_SIGNED_IN, "exit 1");
    cli_fixture::write(h.home() / ".claude/quillmark-usage.json",
                       R"({"updatedAt": 1700000000, "sevenDay": {"used_percentage": 3, "resets_at": 4102444800}})");
    cli_fixture::write(h.home() / ".claude.json", R"({"mcpServers": {"docs": {"command": "npx", "args": ["-y"]}}})");
    const fs::path repo = h.root() / "repo";
    cli_fixture::write(repo / "new.txt", "new\n");
    ASSERT_EQ(std::system(("git -C '" + repo.string() + "' init -q").c_str()), 0);
    const fs::path claude_home = h.root() / "claude-home";
    fs::create_directories(claude_home);

    testing_shell::DispatchProcess qm;
    qm.keep_order = true;
    auto opened = qm.call("pty_ensure",
                          {{"sessionId", "go"},
                           {"shell", "/bin/sh"},
                           {"args", {"-c", "cat '" QUILLMARK_SOURCE_DIR "/tests/testing/recordings/go-verbose.txt'"}},
                           {"cwd", h.root().string()},
                           {"env", json::array()}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    ASSERT_TRUE(qm.event("pty-exit-go", 60s));

    struct Row {
        const char* cmd;
        json args;
        std::vector<std::pair<std::string, Members>> objects;  // JSON pointer, members in order
    } rows[] = {
        // Before save_ai_runtime below moves Claude Code's folder away from its usage file.
        {"read_ai_usage", json::object(), {{"/0", USAGE_REPORT}, {"/0/windows/0", USAGE_WINDOW}}},
        {"mcp_servers_list",
         json::object(),
         {{"", {"servers", "agents"}},
          {"/servers/0",
           {"agent", "agentName", "name", "scope", "transport", "target", "configPath", "enabled", "managed", "words"}},
          {"/agents/0", {"id", "name", "configPath"}}}},
        {"save_ai_runtime",
         {{"id", "claude"}, {"runtime", {{"homePath", claude_home.string()}}}},
         {{"",
           {"setupComplete", "commitProvider", "runtimes", "services", "claudeConsentRequired",
            "claudeApiConsentGranted"}},
          {"/services/1",
           {"id", "name", "cliPath", "homePath", "localSetup", "status", "authKind", "message", "login", "runtime"}},
          {"/services/1/login", {"plan", "subscription"}}}},
        {"pty_test_run",
         {{"sessionId", "go"}},
         {{"", TEST_UPDATE}, {"/run", TEST_RUN}, {"/run/results/0", {"name", "status"}}}},
        {"detect_shells", json::object(), {{"/0", {"name", "path", "args", "env", "isDefault"}}}},
        {"git_status", {{"root", repo.string()}}, {{"", {"files", "error"}}, {"/files/0", {"path", "code"}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cmd);
        json answer = qm.call(row.cmd, row.args, 60s);
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        ordered_json line =
            written(qm, [&](const ordered_json& l) { return l.contains("id") && l["id"] == answer["id"]; });
        ASSERT_TRUE(line.contains("ok")) << line.dump();
        for (const auto& [pointer, declared] : row.objects) {
            const Members actual = members_at(line["ok"], pointer);
            EXPECT_EQ(actual, declared_order(declared, actual)) << pointer << " in " << line["ok"].dump();
        }
    }

    // The event carries the same record as the answer of pty_test_run.
    auto is_update = [](const ordered_json& l) { return l.value("event", "") == "pty-test-go"; };
    if (written(qm, is_update).is_null()) (void)qm.event("pty-test-go", 60s);
    ordered_json update = written(qm, is_update);
    ASSERT_TRUE(update.contains("payload")) << "no pty-test-go event";
    for (const auto& [pointer, declared] : {std::pair{"", TEST_UPDATE}, std::pair{"/run", TEST_RUN}}) {
        const Members actual = members_at(update["payload"], pointer);
        EXPECT_EQ(actual, declared_order(declared, actual)) << pointer << " in " << update.dump();
    }
    qm.finish();
}

}  // namespace app_record_order_dispatch_test
