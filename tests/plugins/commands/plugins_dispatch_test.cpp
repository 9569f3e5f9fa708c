// The plugins page's commands end to end through build/qm-dispatch: the state on a fresh home and
// on a home with agents in every condition, the refusals of the two commands, and start-up.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "dispatch_process.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace plugins_plugins_dispatch_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_shell::read;
using testing_shell::write;
using namespace std::chrono_literals;

namespace {

// Gives each test its own temporary tree of home, data and bin, and env() points the child process
// at it. A test seeds the tree first, then starts a DispatchProcess, and afterwards reads the
// files the child left behind.
class PluginsDispatch : public ::testing::Test {
protected:
    // PATH names just the bin folder, so state reports no runtime until program() has put a node
    // or bun there. The agents' own home variables are set as well, so that a value from the
    // machine running the tests cannot point at real agent files.
    std::map<std::string, std::string> env() const {
        return {{"HOME", home.string()},
                {"USERPROFILE", home.string()},
                {"XDG_CONFIG_HOME", (home / ".config").string()},
                {"XDG_DATA_HOME", data.string()},
                {"CODEX_HOME", (home / ".codex").string()},
                {"GEMINI_CLI_HOME", home.string()},
                {"KIMI_CODE_HOME", (home / ".kimi-code").string()},
                {"KIRO_HOME", home.string()},
                {"PI_CODING_AGENT_DIR", (home / ".pi/agent").string()},
                {"PATH", bin.string()},
                // A proxy that refuses at once: nothing reaches the network, and a sign-in fails fast.
                {"HTTPS_PROXY", "http://127.0.0.1:1"}};
    }
    // Writes a stub that exits with success at once. That is enough for the tests here, which need
    // a runtime to be found but do not need it to serve anything. The mode is set explicitly
    // because a lookup on PATH expects an executable file.
    void program(const std::string& name) {
        write(bin / name, "#!/bin/sh\nexit 0\n");
        fs::permissions(bin / name, fs::perms(0755));
    }
    // The folder the child uses under XDG_DATA_HOME. The tests both seed files here and check what
    // was written, so it must agree with the data path given in env().
    fs::path plugins() const { return data / "com.hollowbrook.app" / "plugins"; }
    std::string bridge() const { return (plugins() / "mcp-bridge.cjs").string(); }
    // Every file under the folder with its bytes.
    static std::map<std::string, std::string> snapshot(const fs::path& folder) {
        // Keyed by path, so two snapshots compare equal whatever order the directory walk takes.
        // Folders leave no entry: a new empty folder would not make a comparison fail, while a
        // new, changed or removed file would.
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) files[entry.path().string()] = read(entry.path());
        return files;
    }

    // Must stay declared before the three paths below, because members are initialised in
    // declaration order and each of them is built from dir.path().
    testing_shell::TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path data = dir.path() / "data";
    fs::path bin = dir.path() / "bin";

    // The data folder is deliberately not created here. The fresh-home test checks that plugins()
    // does not exist after a series of refusals, which would prove less if the fixture had made
    // part of that path.
    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(bin);
    }
};

TEST_F(PluginsDispatch, FreshHomeWithoutARuntime) {
    testing_shell::DispatchProcess qm(env());
    // A plain json object sorts its keys, so it cannot show the order in which members were sent.
    // With this set before the call, qm.ordered also holds the reply with its order intact.
    qm.keep_order = true;
    const json state = qm.call("plugins_state", json::object(), 60s)["ok"];
    // This refers into qm.ordered, so it is used up before the next call, which may add another
    // reply to that container.
    const auto& ordered = qm.ordered.back()["ok"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    // Comparing vectors pins the order as well as the set of keys: a member that is added, dropped
    // or moved fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"plugins", "agents", "clients", "discoveredClients", "runtime",
                                              "agentsConnected", "filesEnabled", "filesAccess", "appGrants",
                                              "filesAvailable", "wordAvailable", "bridgeConfig", "error"}));
    std::vector<std::string> info_keys;
    for (const auto& [key, value] : ordered["plugins"][0].items()) info_keys.push_back(key);
    EXPECT_EQ(info_keys,
              (std::vector<std::string>{"id", "name", "description", "category", "logo", "homepage", "terms", "auth",
                                        "enabled", "signedIn", "localApp", "availability", "documentProvider"}));

    // An ASSERT, because the checks below index as far as 36, the last of the 37 entries. The
    // fixed positions mean that inserting a plugin in the catalog shifts the indices used in this
    // file, including 0 and 5 in the enabling test.
    ASSERT_EQ(state["plugins"].size(), 37u);
    EXPECT_EQ(state["plugins"][0]["id"], "tldraw");
    EXPECT_EQ(state["plugins"][17]["id"], "cloudflare");
    EXPECT_EQ(state["plugins"][18]["id"], "microsoft-word");
    EXPECT_EQ(state["plugins"][36]["id"], "cellgarth");
    for (const auto& plugin : state["plugins"]) {
        EXPECT_EQ(plugin["enabled"], false) << plugin["id"];
        EXPECT_EQ(plugin["signedIn"], false) << plugin["id"];
        // Ties the two members together: availability is an object exactly when localApp is true,
        // and for the other plugins it is something else, such as the null in the Notion entry
        // below.
        EXPECT_EQ(plugin["availability"].is_object(), plugin["localApp"].get<bool>()) << plugin["id"];
    }
    // Compares one entry whole, so a wrong value in any member is caught, not just in those the
    // loop above looks at.
    EXPECT_EQ(state["plugins"][5], json({{"id", "notion"},
                                         {"name", "Notion"},
                                         {"description", "Create docs, tasks and databases"},
                                         {"category", "Productivity"},
                                         {"logo", "/plugins/notion.png"},
                                         {"homepage", "https://www.notion.com"},
                                         {"terms", "https://www.notion.com/notion/terms"},
                                         {"auth", "oauth"},
                                         {"enabled", false},
                                         {"signedIn", false},
                                         {"localApp", false},
                                         {"availability", nullptr},
                                         {"documentProvider", ""}}));
    EXPECT_EQ(state["plugins"][19]["documentProvider"], "spreadsheet");
    EXPECT_EQ(state["plugins"][24]["availability"]["installed"], false);

    // The plugin list has been checked above, so it is cut from a copy and the remaining members
    // are compared in one go. The original state stays whole because the reply to the disabling
    // call is compared with it later.
    json rest = state;
    rest.erase("plugins");
    EXPECT_EQ(rest, json({{"agents", json::array()},
                          {"clients", json::array()},
                          {"discoveredClients", json::array()},
                          {"runtime", nullptr},
                          {"agentsConnected", false},
                          {"filesEnabled", false},
                          {"filesAccess", "ask"},
                          {"appGrants", json::array()},
                          {"filesAvailable", false},
                          {"wordAvailable", false},
                          {"bridgeConfig", nullptr},
                          {"error", nullptr}}));

    // The refusals write nothing.
    EXPECT_EQ(qm.call("plugins_connect_agents", json::object(), 60s)["err"],
              "Plugins need Node.js or Bun to connect agents");
    struct Row {
        std::string id;
        bool enabled;
        std::string error;
    };
    // The rows also pin which check wins. "Notion" fails where "notion" is known, so ids are
    // case-sensitive; "nope" is refused even for disabling; and lumenfold gets the not-installed
    // message although no agents are connected either, so that check comes before the connection
    // check.
    for (const auto& row : std::vector<Row>{
             {"Notion", true, "Unknown plugin"},
             {"nope", false, "Unknown plugin"},
             {"lumenfold", true, "Lumenfold is not installed. Install it separately, then refresh the catalog."},
             {"tldraw", true, "Connect plugins to your agents first"},
             {"notion", true, "Connect plugins to your agents first"},
         })
        EXPECT_EQ(qm.call("plugins_set_enabled", {{"id", row.id}, {"enabled", row.enabled}}, 60s)["err"], row.error)
            << row.id;
    // Leaving out an argument yields an ordinary error reply naming the command and the key, and
    // the same process goes on to answer the calls that follow.
    EXPECT_EQ(qm.call("plugins_set_enabled", {{"id", "notion"}}, 60s)["err"],
              "invalid args `enabled` for command `plugins_set_enabled`: command plugins_set_enabled missing required "
              "key enabled");
    // Checks the folder rather than settings.json, so that not even an empty folder may be left by
    // the refused calls above.
    EXPECT_FALSE(fs::exists(plugins()));

    // Disabling needs neither connected agents nor a runtime, and writes the whole private file.
    const json disabled = qm.call("plugins_set_enabled", {{"id", "notion"}, {"enabled", false}}, 60s)["ok"];
    // Notion was already disabled, so the visible state is the same as at the start even though
    // the call has now created the settings file.
    EXPECT_EQ(disabled, state);
    // An exact byte comparison: two-space indent, fixed key order, defaults written out, and no
    // newline after the closing brace. It includes files_declined, which has no counterpart in the
    // state reply.
    EXPECT_EQ(read(plugins() / "settings.json"), R"({
  "enabled": [],
  "agents_connected": false,
  "files_enabled": false,
  "files_declined": false,
  "app_grants": []
})");
    struct stat st {};
    ASSERT_EQ(::stat((plugins() / "settings.json").c_str(), &st), 0);
    // The mask drops the file type from st_mode but keeps the setuid, setgid and sticky bits
    // beside the permissions, so the mode must be exactly read and write for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    qm.finish();
}

TEST_F(PluginsDispatch, RuntimeAndBridgeEntry) {
    program("bun");
    {
        // The first process runs inside its own block and is finished before node is added. The
        // second one then starts with both programs on PATH.
        testing_shell::DispatchProcess qm(env());
        const json state = qm.call("plugins_state", json::object(), 60s)["ok"];
        const std::string bun = (bin / "bun").string();
        EXPECT_EQ(state["runtime"], bun);
        // Bun is reported and registered by its full path, whereas node, further down, appears as
        // the bare word "node".
        EXPECT_EQ(state["bridgeConfig"],
                  json({{"mcpServers", {{"quillmark", {{"args", {bridge()}}, {"command", bun}}}}}}));
        qm.finish();
    }
    program("node");
    testing_shell::DispatchProcess qm(env());
    qm.keep_order = true;
    const json state = qm.call("plugins_state", json::object(), 60s)["ok"];
    // Both stubs are present by now, so this shows that node is preferred over bun.
    EXPECT_EQ(state["runtime"], "node");
    // Compares text rather than values, which pins the key order inside the entry: args before
    // command. Dumping the path through json adds the quotes and any escaping it needs.
    EXPECT_EQ(qm.ordered.back()["ok"]["bridgeConfig"].dump(),
              R"({"mcpServers":{"quillmark":{"args":[)" + json(bridge()).dump() + R"(],"command":"node"}}})");

    // Connecting starts the gateway, writes the bridge script, sets the flag and registers the
    // installed agents' entry.
    fs::create_directories(home / ".claude");
    // The .claude folder made just before is what makes Claude Code count as installed. No
    // .claude.json exists at this point, so the check further down also shows that connecting
    // creates that file.
    const json connected = qm.call("plugins_connect_agents", json::object(), 60s);
    ASSERT_TRUE(connected.contains("ok")) << connected;
    // An "ok" reply can still carry an error inside the state, as the enabling test shows, so both
    // are checked.
    EXPECT_EQ(connected["ok"]["error"], nullptr);
    EXPECT_EQ(connected["ok"]["agentsConnected"], true);
    EXPECT_TRUE(fs::is_regular_file(plugins() / "gateway.json"));
    EXPECT_TRUE(fs::is_regular_file(bridge()));
    EXPECT_EQ(json::parse(read(home / ".claude.json"))["mcpServers"]["quillmark"]["args"], json({bridge()}));
    qm.finish();
}

// Agents' folders (or Claude Code's file) linked out of the home folder: connecting writes nothing
// there, and each such row says why it is not connected.
TEST_F(PluginsDispatch, AgentsLinkedOutOfHomeSayWhyNothingWasWritten) {
    // With a runtime available, the missing-runtime refusal seen on a fresh home cannot hide the
    // link errors this test is about.
    program("node");
    const fs::path outside = dir.path() / "outside";
    // The third path has an extra level because the whole .config folder is linked below, and
    // opencode keeps its own folder inside it.
    for (const char* folder : {"codex", "gemini", "config/opencode"}) fs::create_directories(outside / folder);
    write(outside / "claude.json", "{}");
    fs::create_directory_symlink(outside / "codex", home / ".codex");
    fs::create_directory_symlink(outside / "gemini", home / ".gemini");
    fs::create_directory_symlink(outside / "config", home / ".config");
    fs::create_symlink(outside / "claude.json", home / ".claude.json");
    fs::create_directories(home / ".claude");
    // Taken before the child starts and compared after the last call, so a write through any of
    // the links shows up as a changed or added file.
    const auto before = snapshot(outside);

    testing_shell::DispatchProcess qm(env());
    const json connected = qm.call("plugins_connect_agents", json::object(), 60s);
    ASSERT_TRUE(connected.contains("ok")) << connected;
    std::map<std::string, json> rows;
    // Indexed by id, so this test does not depend on the order of the agents, which is pinned in
    // AgentsAsTheirFilesStand.
    for (const auto& row : connected["ok"]["agents"]) rows[row["id"]] = row;
    const std::map<std::string, fs::path> linked = {{"claude", home / ".claude.json"},
                                                    {"codex", home / ".codex/config.toml"},
                                                    {"gemini", home / ".gemini/settings.json"},
                                                    {"opencode", home / ".config/opencode/opencode.json"}};
    // Stops here on a mismatch, since the lookups by id below would quietly insert a null row for
    // an agent that is absent.
    ASSERT_EQ(rows.size(), linked.size()) << connected;
    for (const auto& [id, path] : linked) {
        EXPECT_EQ(rows[id]["registered"], false) << id;
        // The message names the path inside the home folder, as the user knows it, and not the
        // target of the link.
        EXPECT_EQ(rows[id]["error"], path.string() + " is a symbolic link to a file outside the home folder") << id;
    }
    // A state requested afterwards must give the same rows, so the reasons are not confined to the
    // reply of the connecting call.
    EXPECT_EQ(qm.call("plugins_state", json::object(), 60s)["ok"]["agents"], connected["ok"]["agents"]);
    EXPECT_EQ(snapshot(outside), before);
    qm.finish();
}

TEST_F(PluginsDispatch, EnablingWithConnectedAgents) {
    // Seeds just this one member; the absent ones take their defaults. No program() is called in
    // this test, so the whole of it runs without a runtime.
    write(plugins() / "settings.json", R"({"agents_connected": true})");
    testing_shell::DispatchProcess qm(env());

    // A plugin without sign-in is stored; activating the bridge fails beside the state.
    json state = qm.call("plugins_set_enabled", {{"id", "tldraw"}, {"enabled", true}}, 60s)["ok"];
    // The call succeeds as a whole: the missing runtime is reported in the state's error member
    // while the plugin stays enabled and the agents stay connected.
    EXPECT_EQ(state["error"], "Plugins need Node.js or Bun to connect agents");
    EXPECT_EQ(state["plugins"][0]["enabled"], true);
    EXPECT_EQ(state["agentsConnected"], true);

    // An "oauth" plugin without a stored sign-in signs in first; its failure leaves it disabled.
    state = qm.call("plugins_set_enabled", {{"id", "notion"}, {"enabled", true}}, 60s)["ok"];
    // The proxy in env() refuses the connection, so this failure comes quickly and without a
    // network.
    EXPECT_EQ(state["error"], "The plugin's sign-in service could not be found");
    EXPECT_EQ(state["plugins"][5]["enabled"], false);
    // The file holds tldraw from the earlier call and no trace of notion, so the failed sign-in
    // was not stored even for a moment that outlasts the reply.
    EXPECT_EQ(json::parse(read(plugins() / "settings.json"))["enabled"], json({"tldraw"}));

    state = qm.call("plugins_set_enabled", {{"id", "tldraw"}, {"enabled", false}}, 60s)["ok"];
    // Disabling reports no error although there is still no runtime, in contrast to enabling the
    // same plugin above.
    EXPECT_EQ(state["error"], nullptr);
    EXPECT_EQ(state["plugins"][0]["enabled"], false);

    // A settings file that cannot be read is refused, not replaced.
    write(plugins() / "settings.json", R"({"agents_connected": true, "enabled": 5})");
    EXPECT_EQ(qm.call("plugins_set_enabled", {{"id", "tldraw"}, {"enabled", false}}, 60s)["err"],
              "invalid type: integer, expected a sequence at `enabled`");
    EXPECT_EQ(read(plugins() / "settings.json"), R"({"agents_connected": true, "enabled": 5})");
    qm.finish();
}

TEST_F(PluginsDispatch, AgentsAsTheirFilesStand) {
    // The script path as a quoted JSON string, ready to be spliced into the configurations below.
    // An entry that carries it in its arguments is the one recognised as this install's.
    const std::string ours = json(bridge()).dump();
    // Owned, foreign, switched off, unreadable, absent and broken entries, each in its own dialect.
    write(
        home / ".claude.json",
        R"({"numStartups": 3, "mcpServers": {"other": {"command": "x"}, "quillmark": {"type": "stdio", "command": "node", "args": [)" +
            ours + "]}}}");
    // The command and the script's file name match, but the folder differs. The entry is reported
    // as foreign, so ownership goes by the full script path.
    write(home / ".codex/config.toml",
          "# codex\n[mcp_servers.quillmark]\ncommand = \"node\"\nargs = [\"/elsewhere/mcp-bridge.cjs\"]\n");
    // The leading comment must not stop the file from being read. The entry is this install's own,
    // yet "disabled" makes it count as not registered, with its own message.
    write(home / ".gemini/settings.json",
          "// gemini\n{\"mcpServers\": {\"quillmark\": {\"command\": \"node\", \"args\": [" + ours +
              "], \"disabled\": true}}}");
    // Here the runtime and the script share one command array, under "mcp" instead of
    // "mcpServers". The file ends in .jsonc, and the row must report that name and not
    // opencode.json.
    write(home / ".config/opencode/opencode.jsonc",
          "{\n  // servers\n  \"mcp\": {\"quillmark\": {\"type\": \"local\", \"command\": [\"node\", " + ours +
              "], \"enabled\": true}}\n}");
    // Creates a folder where the file is expected, which makes the read fail with an operating
    // system error.
    fs::create_directories(home / ".cursor/mcp.json");
    // An entry with no usable script path counts as another install's, not as a broken file.
    write(home / ".copilot/mcp-config.json", "{\"mcpServers\": {\"quillmark\": {\"args\": [5]}}}");
    // Cut off after 20 characters, so the parser runs out of input at column 21, the position
    // given in the expected message.
    write(home / ".config/amp/settings.json", "{\"amp.mcpServers\": [");
    // A byte order mark and CRLF line ends must be accepted. The file parses and just lacks the
    // entry, so its row has neither a registration nor an error.
    write(home / ".qwen/settings.json", "\xEF\xBB\xBF{\r\n  \"mcpServers\": {}\r\n}\r\n");
    fs::create_directories(home / ".pi/agent");
    fs::create_directories(home / ".claude");
    const auto before = snapshot(home);

    testing_shell::DispatchProcess qm(env());
    const json agents = qm.call("plugins_state", json::object(), 60s)["ok"]["agents"];
    std::vector<std::string> ids;
    for (const auto& agent : agents) ids.push_back(agent["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"pi", "claude", "codex", "gemini", "opencode", "cursor", "copilot", "amp",
                                             "qwen"}));
    // Builds a complete expected row, so each comparison below covers every member. The last two
    // are null throughout, as no agent has made contact in this test.
    auto row = [&](const std::string& id, const std::string& name, const fs::path& config, bool registered,
                   const json& error) {
        return json({{"id", id},
                     {"name", name},
                     {"configPath", config.string()},
                     {"registered", registered},
                     {"error", error},
                     {"lastSeen", nullptr},
                     {"activity", nullptr}});
    };
    const json foreign = "Another install already registered a \"quillmark\" server here";
    EXPECT_EQ(agents[0], row("pi", "Pi", home / ".pi/agent/mcp.json", false, nullptr));
    EXPECT_EQ(agents[1], row("claude", "Claude Code", home / ".claude.json", true, nullptr));
    EXPECT_EQ(agents[2], row("codex", "Codex", home / ".codex/config.toml", false, foreign));
    EXPECT_EQ(agents[3], row("gemini", "Gemini CLI", home / ".gemini/settings.json", false,
                             "The quillmark MCP server is disabled in this agent's configuration"));
    EXPECT_EQ(agents[4], row("opencode", "opencode", home / ".config/opencode/opencode.jsonc", true, nullptr));
    EXPECT_EQ(agents[5], row("cursor", "Cursor CLI", home / ".cursor/mcp.json", false,
                             (home / ".cursor/mcp.json").string() + ": Is a directory (os error 21)"));
    EXPECT_EQ(agents[6], row("copilot", "GitHub Copilot CLI", home / ".copilot/mcp-config.json", false, foreign));
    EXPECT_EQ(agents[7], row("amp", "Amp", home / ".config/amp/settings.json", false,
                             "parse error at line 1, column 21: syntax error while parsing value - unexpected end of "
                             "input; expected '[', '{', or a literal"));
    EXPECT_EQ(agents[8], row("qwen", "Qwen Code", home / ".qwen/settings.json", false, nullptr));
    qm.finish();
    // Compared after finish(), so anything written during shutdown counts too. Asking for the
    // state must leave the agents' files as they were.
    EXPECT_EQ(snapshot(home), before);
}

TEST_F(PluginsDispatch, StartUpStartsTheGatewayWhenAPluginIsEnabled) {
    // There is no agents_connected here, so the list of enabled plugins alone is enough to make
    // start-up bring up the gateway.
    write(plugins() / "settings.json", R"({"enabled": ["tldraw"]})");
    const fs::path log = dir.path() / "stderr.log";
    testing_shell::DispatchProcess qm(env(), log);
    qm.send({{"init", "plugins"}});
    // The init message is sent without waiting for an answer, so the test polls for at most 500
    // times 10 ms, about five seconds. It waits on the bridge script alone, so gateway.json has to
    // be in place by the time that script appears. On a timeout the checks below fail and print
    // the log.
    for (int i = 0; i < 500 && !fs::exists(bridge()); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::is_regular_file(plugins() / "gateway.json"));
    EXPECT_TRUE(fs::is_regular_file(bridge())) << read(log);
    qm.finish();
}

// A mistyped member of the user's plugin files is named by its path and kinds; the value it holds
// (here a marker standing for a pasted secret) reaches no answer, event or log line.
TEST_F(PluginsDispatch, MistypedFilesEchoNothingTheyHold) {
    // Must stay identical to the text embedded in the rows, or the searches for it below would
    // pass without testing anything.
    const std::string marker = "sk-MARKER-4f1e";
    // A valid entry placed before a bad one, so that the message has to say "entry 2". Entries are
    // counted from 1, while the paths in settings messages count from 0: `enabled[1]` is the
    // second element.
    const std::string client = R"({"id": "a", "name": "b", "configPath": "/c", "format": "json"})";
    struct Row {
        std::string file, text, error;
    };
    // Each error is a fragment to be found in some answer, not a whole message. In the
    // unterminated row the marker sits in the very token where parsing stops, which a parser would
    // commonly quote back. The unknown-variant row lists the accepted values without the one it
    // found.
    const std::vector<Row> rows = {
        {"settings.json", R"({"agents_connected": "sk-MARKER-4f1e"})",
         "invalid type: string, expected a boolean at `agents_connected`"},
        {"settings.json", R"({"files_declined": "sk-MARKER-4f1e"})",
         "invalid type: string, expected a boolean at `files_declined`"},
        {"settings.json", R"({"enabled": "sk-MARKER-4f1e"})", "invalid type: string, expected a sequence at `enabled`"},
        {"settings.json", R"({"enabled": ["notion", {"k": "sk-MARKER-4f1e"}]})",
         "invalid type: map, expected a string at `enabled[1]`"},
        {"settings.json", R"({"app_grants": ["sk-MARKER-4f1e"]})",
         "invalid type: string, expected struct AppGrant at `app_grants[0]`"},
        {"settings.json", R"({"app_grants": [{"app": "a", "projectId": ["sk-MARKER-4f1e"]}]})",
         "invalid type: sequence, expected a string at `app_grants[0].projectId`"},
        {"settings.json", R"({"agents_connected": "sk-MARKER-4f1e)", "missing closing quote"},
        {"clients.json", "[" + client + R"(, "sk-MARKER-4f1e"])",
         "invalid type: string, expected struct Client in entry 2"},
        {"clients.json", R"([{"id": "a", "name": "b", "configPath": "/c", "format": "sk-MARKER-4f1e"}])",
         "unknown variant, expected one of `json`, `typed-json`, `open-code`, `copilot`, `toml` at `format` in "
         "entry 1"},
        {"clients.json", R"([{"id": "a", "name": 7, "configPath": "/c", "format": "json"}])",
         "invalid type: integer, expected a string at `name` in entry 1"},
        {"clients.json", R"({"clients": "sk-MARKER-4f1e"})", "invalid type: map, expected a sequence"},
    };
    program("node");
    const fs::path log = dir.path() / "stderr.log";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // Clears what the previous row's file and process left, so each process meets just the one
        // broken file.
        fs::remove_all(plugins());
        write(plugins() / row.file, row.text);
        testing_shell::DispatchProcess qm(env(), log);
        qm.send({{"init", "plugins"}});
        // The braces evaluate the calls in order. Several commands are sent because a settings row
        // and a clients row need not surface in the same answers; it is enough that one of them
        // names the error.
        std::vector<json> answers = {
            qm.call("plugins_state", json::object(), 60s),
            qm.call("plugins_set_enabled", {{"id", "tldraw"}, {"enabled", true}}, 60s),
            qm.call("plugins_connect_agents", json::object(), 60s),
            qm.call("plugins_set_files_access", {{"access", "always"}}, 60s),
            qm.call("plugins_set_client_connected", {{"id", "a"}, {"enabled", true}}, 60s),
            qm.call("plugins_remove_client", {{"id", "a"}}, 60s),
        };
        bool named = false;
        for (const auto& answer : answers) {
            // The expected fragments contain no quotes or backslashes, so JSON escaping leaves
            // them unchanged and a plain text search finds them.
            const std::string text = answer.dump();
            named = named || text.find(row.error) != std::string::npos;
        }
        EXPECT_TRUE(named) << json(answers).dump();
        // Added after the check for the named error, so these further lines are searched for the
        // marker only. The process has ended by then, so the log read below includes its last
        // output.
        for (const auto& line : qm.finish()) answers.push_back(line);
        for (const auto& line : qm.seen) answers.push_back(line);
        for (const auto& line : answers) EXPECT_EQ(line.dump().find(marker), std::string::npos) << line.dump();
        EXPECT_EQ(read(log).find(marker), std::string::npos) << read(log);
        // The calls above include several that would change settings or clients, yet the broken
        // file must keep its exact bytes.
        EXPECT_EQ(read(plugins() / row.file), row.text);
    }
}

}  // namespace

}  // namespace plugins_plugins_dispatch_test
