// The client commands end to end through build/qm-dispatch on a private home: adding, the
// refusals, connecting (gateway and bridge script first), the state's clients, and forgetting.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "dispatch_process.hpp"
#include "support/paths.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace plugins_clients_dispatch_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing_shell::write;

namespace {

// Each step builds on the files left by the one before: the refusals must store nothing, the add
// creates the list, and the id it returns drives connecting, disconnecting and removing.
TEST(ClientsDispatch, AddConnectListAndForget) {
    testing_shell::TempDir dir;
    const fs::path home = dir.path() / "home", bin = dir.path() / "bin", data = dir.path() / "data";
    const fs::path plugins = data / std::string(paths::APP_ID) / "plugins";
    // Connecting needs a runtime on PATH, so a script that exits at once takes the place of node.
    write(bin / "node", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin / "node", fs::perms::owner_all);
    // The comment and the other server are there to survive: this same string is compared after
    // adding and again after disconnecting.
    const std::string original = "{\n  // mine\n  \"mcpServers\": {\"other\": {\"command\": \"x\"}}\n}\n";
    write(home / "tool/mcp.jsonc", original);
    write(home / ".claude.json", "{}");
    // The private bin directory comes first on PATH, so the stub is found before any node in the
    // system directories.
    testing_shell::DispatchProcess qm({{"HOME", home.string()},
                                       {"USERPROFILE", home.string()},
                                       {"XDG_DATA_HOME", data.string()},
                                       {"XDG_CONFIG_HOME", (home / ".config").string()},
                                       {"PATH", bin.string() + ":/usr/bin:/bin"}});

    // Name and format are acceptable here; the path alone causes the refusal, because it belongs
    // to an agent that is already managed.
    auto refused =
        qm.call("plugins_add_client",
                {{"name", "Claude"}, {"configPath", (home / ".claude.json").string()}, {"format", "json"}}, 60s);
    EXPECT_EQ(refused["err"],
              "This configuration is already managed for Claude Code. Use Check agent connections instead.");
    // A lone space counts as an empty name, below the minimum of one character.
    auto blank =
        qm.call("plugins_add_client",
                {{"name", " "}, {"configPath", (home / "tool/mcp.jsonc").string()}, {"format", "typed-json"}}, 60s);
    EXPECT_EQ(blank["err"], "Use a client name between 1 and 80 characters");
    // Both refusals must come before anything is stored.
    EXPECT_FALSE(fs::exists(plugins / "clients.json"));

    auto added =
        qm.call("plugins_add_client",
                {{"name", "Tool"}, {"configPath", (home / "tool/mcp.jsonc").string()}, {"format", "typed-json"}}, 60s);
    ASSERT_TRUE(added.contains("ok")) << added.dump();
    ASSERT_EQ(added["ok"]["clients"].size(), 1U);
    const auto client = added["ok"]["clients"][0];
    EXPECT_EQ(client["registered"], false);
    // JSON null: a client that is merely not connected yet is not an error.
    EXPECT_EQ(client["error"], nullptr);
    EXPECT_EQ(testing_shell::read(home / "tool/mcp.jsonc"), original);
    struct stat st {};
    ASSERT_EQ(::stat((plugins / "clients.json").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    const std::string id = client["id"];

    auto connected = qm.call("plugins_set_client_connected", {{"id", id}, {"enabled", true}}, 60s);
    ASSERT_TRUE(connected.contains("ok")) << connected.dump();
    EXPECT_EQ(connected["ok"]["clients"][0]["registered"], true);
    EXPECT_TRUE(fs::exists(plugins / "mcp-bridge.cjs"));
    // The id inside the configuration is what ties the entry to this client.
    EXPECT_NE(testing_shell::read(home / "tool/mcp.jsonc").find(id), std::string::npos);

    auto off = qm.call("plugins_set_client_connected", {{"id", id}, {"enabled", false}}, 60s);
    EXPECT_EQ(off["ok"]["clients"][0]["registered"], false);
    EXPECT_EQ(testing_shell::read(home / "tool/mcp.jsonc"), original);

    auto removed = qm.call("plugins_remove_client", {{"id", id}}, 60s);
    EXPECT_EQ(removed["ok"]["clients"], json::array());
    // The first removal dropped the record, so the same id is now unknown rather than silently
    // accepted.
    EXPECT_EQ(qm.call("plugins_remove_client", {{"id", id}}, 60s)["err"], "Unknown MCP client");

    // A list with an extra key: no clients, its text in the state's "error".
    write(plugins / "clients.json", R"([{"id": "a", "name": "b", "configPath": "/c", "format": "json", "x": "y"}])");
    // The list was just overwritten outside the commands, so this answer has to come from a fresh
    // read. The call itself still succeeds: the failure travels inside "ok", beside an empty list.
    auto state = qm.call("plugins_state", json::object(), 60s)["ok"];
    EXPECT_EQ(state["clients"], json::array());
    EXPECT_EQ(state["error"], "unknown field `x`, expected one of `id`, `name`, `configPath`, `format` in entry 1");
}

}  // namespace

}  // namespace plugins_clients_dispatch_test
