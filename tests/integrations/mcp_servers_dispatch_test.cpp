// The MCP server commands end to end through build/qm-dispatch, on the fixture home: the inventory
// the page gets, adding to several agents, removing in each scope, and the refusals.

#include <gtest/gtest.h>

#include <chrono>

#include "dispatch_process.hpp"
#include "mcp_fixture.hpp"

namespace plugins_mcp_servers_dispatch_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Protected inheritance lets the test bodies use home, project and the fixture's helpers directly.
// GoogleTest makes a new object for each test, and with it new files.
class McpServersDispatch : public ::testing::Test, protected mcp_fixture::Fixture {
protected:
    // Gives the inventory minus one row, to compare with the answer to a removal. Agent, scope and
    // name are needed together, since a name may occur under several agents. A row that is not
    // found fails the test instead of returning an unchanged list unnoticed.
    json without(json inventory, const std::string& agent, const std::string& scope, const std::string& name) {
        auto& rows = inventory["servers"];
        for (auto it = rows.begin(); it != rows.end(); ++it)
            if ((*it)["agent"] == agent && (*it)["scope"] == scope && (*it)["name"] == name) {
                // Erasing invalidates the iterator, so the function must return before the loop
                // advances it.
                rows.erase(it);
                return inventory;
            }
        ADD_FAILURE() << agent << " " << scope << " " << name;
        return inventory;
    }
    // stem() drops only the last extension: "config.toml" gives "config.quillmark-backup" and
    // ".claude.json" gives ".claude.quillmark-backup", in the same folder.
    std::string backup(const fs::path& path) {
        return read(path.parent_path() / (path.stem().string() + ".quillmark-backup"));
    }
};

TEST_F(McpServersDispatch, ListAddRemove) {
    // One process answers all the calls below, and each step works on the files the earlier ones
    // left, so their order matters.
    testing_shell::DispatchProcess qm(env());
    // Compares the whole reply, the id included; the later checks look only at its "ok" or "err"
    // member.
    EXPECT_EQ(qm.call("mcp_servers_list", json::object(), 60s), json({{"id", 1}, {"ok", expected(false)}}));
    EXPECT_EQ(qm.call("mcp_servers_list", {{"project", nullptr}}, 60s)["ok"], expected(false));
    EXPECT_EQ(qm.call("mcp_servers_list", {{"project", project.string()}}, 60s)["ok"], expected(true));

    // Adding: every chosen agent in its dialect, the one that already has the name reported.
    const std::string claude_before = read(home / ".claude.json");
    // Codex already has a "docs" server and the other three do not. The blank "url" and the
    // unknown "extra" must neither fail the call nor reach the files.
    auto added = qm.call("mcp_server_add",
                         {{"agents", {"codex", "opencode", "claude", "cursor"}},
                          {"server",
                           {{"name", "docs"},
                            {"transport", "stdio"},
                            {"command", "npx"},
                            {"args", {"-y", "d"}},
                            {"url", ""},
                            {"extra", 1}}}},
                         60s);
    // Only agents that failed are listed, as display name and message; one refusal does not stop
    // the others.
    EXPECT_EQ(added["ok"], json::parse(R"([["Codex", "A server named \"docs\" already exists"]])"));
    EXPECT_EQ(json::parse(read(home / ".claude.json"))["mcpServers"]["docs"],
              json({{"args", {"-y", "d"}}, {"command", "npx"}, {"type", "stdio"}}));
    // This file did not exist before the call. Cursor's entry carries no "type", unlike the one
    // for Claude Code.
    EXPECT_EQ(json::parse(read(home / ".cursor/mcp.json"))["mcpServers"]["docs"],
              json({{"args", {"-y", "d"}}, {"command", "npx"}}));
    // Searched as text, because the comments in this file would make json::parse throw.
    EXPECT_NE(read(home / ".config/opencode/opencode.jsonc")
                  .find(R"("docs": {"command":["npx","-y","d"],"enabled":true,"type":"local"},)"),
              std::string::npos);
    EXPECT_EQ(backup(home / ".claude.json"), claude_before);
    // The record may come as an array of its five values.
    EXPECT_EQ(qm.call("mcp_server_add",
                      {{"agents", {"gemini"}}, {"server", {"u", "http", "", json::array(), "https://u/"}}}, 60s)["ok"],
              json::array());
    EXPECT_NE(read(home / ".gemini/settings.json").find(R"("mcpServers": {
    "u": {"httpUrl":"https://u/"},
    /* reached by URL */)"),
              std::string::npos);
    EXPECT_EQ(qm.call("mcp_server_add", {{"agents", {"gemini"}}, {"server", {{"name", "x"}}}}, 60s)["err"],
              "invalid args `server` for command `mcp_server_add`: missing field `transport`");

    // Removing answers the new inventory of the same project; the user and local scopes keep a backup.
    auto listed = qm.call("mcp_servers_list", {{"project", project.string()}}, 60s)["ok"];
    auto removed =
        qm.call("mcp_server_remove",
                {{"project", project.string()}, {"agent", "codex"}, {"scope", "user"}, {"name", "docs"}}, 60s);
    // The list was read after the additions and is carried from step to step, so each answer must
    // differ from it by exactly one row.
    listed = without(listed, "codex", "user", "docs");
    EXPECT_EQ(removed["ok"], listed);
    // The refused addition left the Codex file untouched, so the backup made by this removal holds
    // the original text.
    EXPECT_EQ(backup(home / ".codex/config.toml"), mcp_fixture::CODEX_TOML);

    removed =
        qm.call("mcp_server_remove",
                {{"project", project.string()}, {"agent", "claude"}, {"scope", "local"}, {"name", "local-db"}}, 60s);
    listed = without(listed, "claude", "local", "local-db");
    EXPECT_EQ(removed["ok"], listed);
    auto claude = json::parse(read(home / ".claude.json"));
    // The request names the folder without a slash, but the file's key ends in "/": the existing
    // section must be emptied under its own spelling.
    EXPECT_EQ(claude["projects"][project.string() + "/"]["mcpServers"], json::object());
    // The key that differs only in the case of its last letter is another project and keeps its
    // one server.
    EXPECT_EQ(claude["projects"][upper_project()]["mcpServers"].size(), 1u);

    const std::string project_file = read(project / ".cursor/mcp.json");
    removed = qm.call(
        "mcp_server_remove",
        {{"project", project.string()}, {"agent", "cursor"}, {"scope", "project"}, {"name", "proj-cursor"}}, 60s);
    EXPECT_EQ(removed["ok"], without(listed, "cursor", "project", "proj-cursor"));
    EXPECT_EQ(read(project / ".cursor/mcp.json"), R"({"mcpServers": {}})");
    // Files in the project folder are edited without leaving a backup there.
    EXPECT_EQ(backup(project / ".cursor/mcp.json"), "<missing>");

    // "quillmark" stays, whatever the scope; an unknown configuration is refused by name.
    const std::string claude_now = read(home / ".claude.json");
    // The local section and the project file have no "quillmark" server, yet the answer is the
    // same: the name is refused before anything is looked up.
    for (const auto& [folder, scope] : std::vector<std::pair<json, std::string>>{
             {nullptr, "user"}, {project.string(), "local"}, {project.string(), "project"}})
        EXPECT_EQ(
            qm.call("mcp_server_remove",
                    {{"project", folder}, {"agent", "claude"}, {"scope", scope}, {"name", "quillmark"}}, 60s)["err"],
            "Quillmark's plugin server is managed from Plugins")
            << scope;
    // Without a project folder there is no local scope to remove from.
    EXPECT_EQ(qm.call("mcp_server_remove", {{"agent", "claude"}, {"scope", "local"}, {"name", "local-db"}}, 60s)["err"],
              "This configuration is not available");
    EXPECT_EQ(read(home / ".claude.json"), claude_now);
    qm.finish();
}

}  // namespace

}  // namespace plugins_mcp_servers_dispatch_test
