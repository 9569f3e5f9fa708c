/*
 * Checks that disconnecting removes this installation's bridge entries from agent and client
 * configuration files, and leaves foreign entries as they were. The fixture builds a temporary
 * home with all these cases; disconnect_all then works through the agents, the connected clients
 * and finally the connected flag, returning one result per step. A failed step does not stop the
 * later ones. The second test reaches the same end state through the uninstaller's entry point,
 * which gets its folders from the environment.
 */
#include "plugins/commands/disconnect.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/subsystem_hooks.hpp"
#include "integrations/agent_config_cleanup.hpp"
#include "plugins/catalog/bridge.hpp"
#include "plugins/catalog/clients.hpp"
#include "plugins/catalog/plugin_settings.hpp"
#include "support/paths.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace plugins_disconnect_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing_shell::write;

namespace {

// The UTF-8 byte order mark, which an edit of the file has to preserve.
const std::string BOM = "\xEF\xBB\xBF";

std::string bytes(const fs::path& path) { return testing_shell::read(path); }

// A home with Claude Code (owned entry, byte order mark), Codex (owned entry switched off), Gemini
// CLI (another installation's entry) and Cursor CLI (no entry), plus one connected client and one
// whose entry belongs to another connection.
class Disconnect : public ::testing::Test {
protected:
    Disconnect() {
        // The variables set next point lookups into the temporary tree, and the cleared ones can
        // no longer lead to a real configuration. They belong to the whole process and are not
        // restored, so later tests in it must not rely on the old values.
        fs::create_directories(bin);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::unsetenv("USERPROFILE");
        ::unsetenv("CODEX_HOME");
        ::unsetenv("GEMINI_CLI_HOME");
        ::setenv("PATH", bin.c_str(), 1);
        // A stub stands in for node, the command the entries name. PATH holds just this folder, so
        // whatever is installed on the machine plays no part.
        write(bin / "node", "#!/bin/sh\nexit 0\n");
        fs::permissions(bin / "node", fs::perms::owner_all);
        for (const char* folder : {".claude", ".codex", ".gemini", ".cursor"}) fs::create_directories(home / folder);

        write(home / ".claude.json",
              BOM + R"({"mcpServers": {"quillmark": {"type": "stdio", "command": "node", "args": [")" + bridge +
                  R"("]}, "keep": {"command": "k"}}})");
        // An entry that is switched off still belongs to this installation and has to go.
        write(home / ".codex/config.toml",
              "[mcp_servers.quillmark]\ncommand = \"node\"\nargs = [\"" + bridge + "\"]\nenabled = false\n");
        write(home / ".gemini/settings.json", GEMINI);
        write(home / ".cursor/mcp.json", CURSOR);

        write(files / "mine.json", "{}");
        write(files / "other.json", "{}");
        EXPECT_TRUE(plugins::clients::add(plugins, "mine", files / "mine.json", plugins::clients::ClientFormat::Json));
        EXPECT_TRUE(
            plugins::clients::add(plugins, "other", files / "other.json", plugins::clients::ClientFormat::Json));
        // The ids are assigned on registration, so the list is read back to get them. The first
        // client is mine, and it is the one connected.
        auto clients = *plugins::clients::read(plugins);
        EXPECT_TRUE(plugins::clients::connect(plugins, clients[0].id, bridge, true));
        // This entry runs the same bridge script but carries the id of the first client, so the
        // path alone does not settle who owns it.
        OTHER_CLIENT = R"({"mcpServers": {"quillmark": {"command": "node", "args": [")" + bridge +
                       R"(", "--client", ")" + clients[0].id + R"("]}}})";
        write(files / "other.json", OTHER_CLIENT);
        EXPECT_TRUE(plugins::catalog::connect_agents(plugins));
    }

    void expect_removed() {
        // The edit cuts out one member together with its comma, which leaves the single space
        // before keep. Parsing and dumping the file again would lose the original spacing.
        EXPECT_EQ(bytes(home / ".claude.json"), BOM + R"({"mcpServers": { "keep": {"command": "k"}}})");
        EXPECT_EQ(bytes(home / ".codex/config.toml").find("quillmark"), std::string::npos);
        EXPECT_TRUE(fs::exists(home / ".claude.quillmark-backup"));
        EXPECT_EQ(bytes(home / ".gemini/settings.json"), GEMINI);
        EXPECT_EQ(bytes(home / ".cursor/mcp.json"), CURSOR);
        // Compared as parsed JSON, so the layout is free. Connecting added mcpServers to an empty
        // object, and removal leaves it there empty.
        EXPECT_EQ(Json::parse(bytes(files / "mine.json")), Json::parse(R"({"mcpServers": {}})"));
        EXPECT_EQ(bytes(files / "other.json"), OTHER_CLIENT);
        EXPECT_FALSE(plugins::catalog::agents_connected(plugins));
    }

    // The paths build on each other in declaration order, down to bridge, which is derived from
    // plugins. Reordering them would use a member before it is initialised.
    testing_shell::TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path bin = dir.path() / "bin";
    fs::path files = dir.path() / "files";
    fs::path data = dir.path() / "data";
    fs::path plugins = data / std::string(paths::APP_ID) / "plugins";
    std::string bridge = plugins::bridge::bridge_path(plugins);
    // The entry has the same name but runs another script, so it counts as another installation's.
    const std::string GEMINI = R"({"mcpServers": {"quillmark": {"command": "node", "args": ["/else/b.cjs"]}}})";
    const std::string CURSOR = R"({"mcpServers": {}})";
    std::string OTHER_CLIENT;
};

TEST_F(Disconnect, RemovesOwnedEntriesOfAgentsAndClientsAndGoesOnAfterFailures) {
    const auto revision = plugins::catalog::REVISION.load();
    auto results = plugins::disconnect::disconnect_all(plugins, home.string(), plugins::bridge::env);
    // Four agents, the one connected client, the flag; the foreign client is not registered, so
    // it is not tried.
    ASSERT_EQ(results.size(), 6U);
    for (const auto& result : results) EXPECT_TRUE(result) << result.error();
    expect_removed();
    EXPECT_GT(plugins::catalog::REVISION.load(), revision);

    // Nothing left: every step succeeds again without writing.
    auto again = plugins::disconnect::disconnect_all(plugins, home.string(), plugins::bridge::env);
    // Four agents and the flag: the client was disconnected in the first run and has no step any
    // more.
    EXPECT_EQ(again.size(), 5U);
    for (const auto& result : again) EXPECT_TRUE(result);

    // An unreadable agent file and a broken clients list are reported; the flag step still runs.
    write(home / ".cursor/mcp.json", "{");
    write(plugins / "clients.json", "[");
    // Sets the flag again so that the last step has something to clear.
    ASSERT_TRUE(plugins::catalog::connect_agents(plugins));
    auto broken = plugins::disconnect::disconnect_all(plugins, home.string(), plugins::bridge::env);
    ASSERT_EQ(broken.size(), 6U);
    // Results keep the step order: Cursor is the fourth agent at index 3, the clients list takes 4
    // and the flag 5. Calling rfind with position 0 tests that the message starts with the file's
    // path.
    EXPECT_EQ(broken[3].error().rfind((home / ".cursor/mcp.json").string() + ": ", 0), 0U) << broken[3].error();
    EXPECT_FALSE(broken[4]);
    EXPECT_TRUE(broken[5]);
    EXPECT_FALSE(plugins::catalog::agents_connected(plugins));
}

TEST_F(Disconnect, TheUninstallerFlagRemovesTheBridgeEntries) {
    // The hooks must be registered before the run. The flag is its sole argument, so home and data
    // folder come from the variables the fixture set.
    app_hooks::register_all();
    ASSERT_TRUE(agent_config_cleanup::run_from_uninstaller({std::string(agent_config_cleanup::UNINSTALL_FLAG)}));
    expect_removed();
}

}  // namespace

}  // namespace plugins_disconnect_test
