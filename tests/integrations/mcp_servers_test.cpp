/*
 * Calls the functions behind the MCP server list directly, in the test's own process, on the
 * fixture's files. sources() tells which files and key paths count for a home, an environment and
 * an optional project; inventory() and describe() give the masked rows, and add() and remove()
 * edit the files. The helpers of McpServers supply home and environment, so a test states only
 * what varies. Edited files are mostly compared whole with the original text plus one change, so a
 * stray change elsewhere fails as well. Within a test the steps build on each other's files.
 */
#include "integrations/mcp_servers.hpp"

#include <gtest/gtest.h>

#include "mcp_fixture.hpp"

namespace plugins_mcp_servers_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace plugins::mcp_servers;

namespace {

// Spelled out here, so a different mask in the program makes these tests fail.
const std::string M = "\u2022\u2022\u2022\u2022";

// Inserts `what` right after the first occurrence of `anchor`.
std::string after(std::string text, std::string_view anchor, std::string_view what) {
    // Taking the first match matters for .claude.json, where the user's "mcpServers" comes before
    // the ones under "projects".
    auto at = text.find(anchor);
    EXPECT_NE(at, std::string::npos) << anchor;
    return text.insert(at + anchor.size(), what);
}

// Swaps the first occurrence only, to state a removal as the original text with a single value
// changed.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

class McpServers : public ::testing::Test, protected mcp_fixture::Fixture {
protected:
    // The returned function owns its copy of the variables and stays valid on its own. A name
    // outside env() is reported as unset, so the environment of the machine running the tests does
    // not come in through it.
    EnvLookup lookup() const {
        return [vars = env()](const char* name) -> std::optional<fs::path> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return fs::path(it->second);
        };
    }
    // Goes through the text form and parses it again, which sorts the members; a check on their
    // order has to use the text itself.
    Json listed(const std::optional<std::string>& folder) {
        return Json::parse(json::text(inventory(home.string(), lookup(), folder)));
    }
    // Fixes home and environment for remove(). On failure the result carries the message the page
    // shows, which the tests read with error().
    Result<void> drop(const std::optional<std::string>& folder, const std::string& agent, const std::string& scope,
                      const std::string& name) {
        return remove(home.string(), lookup(), folder, agent, scope, name);
    }
    // Flattens each source to "agent:scope:path" and keeps the order, so a mismatch can be read
    // directly in the failure output.
    std::vector<std::string> scopes_of(const std::optional<std::string>& folder) {
        std::vector<std::string> out;
        for (const auto& s : sources(home.string(), lookup(), folder))
            out.push_back(s.agent + ":" + s.scope + ":" + s.path.string());
        return out;
    }
    // The backup lies beside the file and takes its name without the last extension: "mcp.json"
    // gives "mcp.quillmark-backup". With no backup the answer is "<missing>".
    std::string backup(const fs::path& path) {
        return read(path.parent_path() / (path.stem().string() + ".quillmark-backup"));
    }
};

TEST_F(McpServers, InventoryOfEveryAgentWithSecretsMasked) {
    EXPECT_EQ(listed(std::nullopt), expected(false));
    EXPECT_EQ(listed(project.string()), expected(true));

    // Rows and agents keep the page's member order.
    std::string text = json::text(inventory(home.string(), lookup(), std::nullopt));
    // The path after configPath differs from run to run, so the text is checked in pieces around
    // it.
    EXPECT_TRUE(text.starts_with(R"({"servers":[{"agent":"pi","agentName":"Pi","name":"pi-tool","scope":"user",)"
                                 R"("transport":"stdio","target":"pi-mcp","configPath":")"))
        << text;
    EXPECT_NE(text.find(R"("enabled":true,"managed":false,"words":["pi-mcp"]},)"), std::string::npos);
    EXPECT_NE(text.find(R"(],"agents":[{"id":"pi","name":"Pi","configPath":")"), std::string::npos);
}

TEST_F(McpServers, SourcesForTheHomeFolderAsProject) {
    put(home / ".mcp.json", R"({"mcpServers": {}})");
    const std::string h = home.string();
    // Taking the home folder as project makes some project files the same as the user's own: Codex
    // and Gemini CLI then appear once as well. "opencode:project" is listed although home has no
    // opencode.json, so a source is a place to look, not proof of a file. Claude Code has no local
    // entry because no key under "projects" names the home folder.
    std::vector<std::string> expected_sources = {
        "pi:user:" + h + "/.pi/agent/mcp.json",
        "claude:user:" + h + "/.claude.json",
        "claude:project:" + h + "/.mcp.json",
        "codex:user:" + h + "/.codex/config.toml",
        "gemini:user:" + h + "/.gemini/settings.json",
        "opencode:user:" + h + "/.config/opencode/opencode.jsonc",
        "opencode:project:" + h + "/opencode.json",
        "droid:user:" + h + "/.factory/mcp.json",
        "cursor:user:" + h + "/.cursor/mcp.json",
        // The project's .cursor/mcp.json is Cursor's own file: listed once, as "user".
        "copilot:user:" + h + "/.copilot/mcp-config.json",
        "amp:user:" + h + "/.config/amp/settings.json",
        "qwen:user:" + h + "/.qwen/settings.json",
        "kimi:user:" + h + "/.kimi-code/mcp.json",
    };
    EXPECT_EQ(scopes_of(h), expected_sources);
    // A trailing slash must change neither the set of sources nor the spelling of their paths.
    EXPECT_EQ(scopes_of(h + "/"), expected_sources);
}

TEST_F(McpServers, ClaudeCodeNotInstalledReadsNeitherItsProjectFileNorItsSection) {
    // .claude.json stays in place, so the missing folder alone has to switch off Claude Code's
    // sources, the project's .mcp.json included.
    fs::remove_all(home / ".claude");
    auto all = sources(home.string(), lookup(), project.string());
    for (const auto& s : all) EXPECT_NE(s.agent, "claude") << s.path;
    // Ten user files are left of eleven, plus the project files of Codex, Gemini CLI, opencode and
    // Cursor CLI: 10 + 4 = 14.
    EXPECT_EQ(all.size(), 14u);
}

TEST_F(McpServers, ProjectKeysCompareExactlyButForTrailingSlashes) {
    struct Case {
        std::string_view path, key;
    };
    // All trailing slashes go, so "/" becomes empty. Backslashes and upper case stay as written,
    // even at the end of a Windows path.
    for (const auto& c : std::vector<Case>{{"/home/u/proj", "/home/u/proj"},
                                           {"/home/u/proj///", "/home/u/proj"},
                                           {"/home/u/Proj", "/home/u/Proj"},
                                           {"C:\\Users\\U\\Proj\\", "C:\\Users\\U\\Proj\\"},
                                           {"/", ""},
                                           {"", ""}})
        EXPECT_EQ(claude_project_key(c.path), c.key) << c.path;

    // The section written in another case is another project's: never found for this one.
    EXPECT_EQ(scopes_of(upper_project())[2], "claude:local:" + home.string() + "/.claude.json");
    // Index 2 is the local section: Pi's user file and Claude Code's user file come before it.
    auto sections = sources(home.string(), lookup(), upper_project());
    EXPECT_EQ(sections[2].key_path, (std::vector<std::string>{"projects", upper_project(), "mcpServers"}));
    // Asked with two slashes while the file has one: key_path must give the key as the file spells
    // it, since an edit follows this path to the existing section.
    auto ours = sources(home.string(), lookup(), project.string() + "//");
    EXPECT_EQ(ours[2].key_path, (std::vector<std::string>{"projects", project.string() + "/", "mcpServers"}));
}

TEST_F(McpServers, DescribeReadsWhatItCan) {
    // describe() works on an entry that is already parsed; the source adds the agent, the scope
    // and the path that the row shows.
    Source source{"/f.json", {"mcpServers"}, "cursor", "Cursor CLI", "user", TargetFormat::Json};
    struct Case {
        std::string name;
        Json entry;
        std::string transport, target;
        bool enabled, managed;
    };
    // Cases worth knowing before a change: a URL wins over a command, and a "url" that is no
    // string is passed over for the next key ("c"). A "type" of "SSE" in capitals is not taken as
    // sse ("a"). "args" that is no list is dropped ("e"). "disabled": true beats "enabled": true
    // ("f"), while values that are not booleans count for nothing ("g"). A row is managed only
    // with both the name "quillmark" and mcp-bridge.cjs in its command or URL.
    for (const auto& c : std::vector<Case>{
             {"a", {{"url", "https://h/x"}, {"type", "SSE"}}, "http", "https://h/x", true, false},
             {"b", {{"httpUrl", "https://h/y"}}, "http", "https://h/y", true, false},
             {"c", {{"url", 5}, {"serverUrl", "https://h/z"}, {"command", "cmd"}}, "http", "https://h/z", true, false},
             {"d", {{"command", {"a", "b  c", "d"}}}, "stdio", "a b  c d", true, false},
             {"e", {{"command", "run"}, {"args", "--not-a-list"}}, "stdio", "run", true, false},
             {"f", {{"command", "x"}, {"enabled", true}, {"disabled", true}}, "stdio", "x", false, false},
             {"g", {{"command", "x"}, {"disabled", "yes"}, {"enabled", 0}}, "stdio", "x", true, false},
             {"h", {{"command", "x"}, {"enabled", false}}, "stdio", "x", false, false},
             {"quillmark", {{"command", "node"}, {"args", {"/p/other.js"}}}, "stdio", "node /p/other.js", true, false},
             {"quillmark",
              {{"command", "node"}, {"args", {"/p/mcp-bridge.cjs"}}},
              "stdio",
              "node /p/mcp-bridge.cjs",
              true,
              true},
             {"quillmark",
              {{"url", "http://127.0.0.1/mcp-bridge.cjs"}},
              "http",
              "http://127.0.0.1/mcp-bridge.cjs",
              true,
              true},
             {"odd", Json::array({1, 2}), "stdio", "", true, false},
             {"tok",
              {{"command", "srv"}, {"args", {"--token", "abc", "ghp_abcdefghij"}}},
              "stdio",
              "srv --token " + M + " " + M,
              true,
              false},
         }) {
        McpServer row = describe(c.name, c.entry, source);
        EXPECT_EQ(row.transport, c.transport) << c.entry;
        EXPECT_EQ(row.target, c.target) << c.entry;
        EXPECT_EQ(row.enabled, c.enabled) << c.entry;
        EXPECT_EQ(row.managed, c.managed) << c.entry;
        EXPECT_EQ(row.name, c.name);
        EXPECT_EQ(row.config_path, "/f.json");
    }
    // An argument with a space in it stays one word, for the page to quote.
    McpServer spaced = describe("s", Json{{"command", "node"}, {"args", {"/opt/my srv/index.js", "--x=1"}}}, source);
    // Words keep the borders between arguments that the target, joined with single blanks, loses:
    // three words here, although the target has two spaces and one more inside the path.
    EXPECT_EQ(spaced.words, (std::vector<std::string>{"node", "/opt/my srv/index.js", "--x=1"}));
    EXPECT_EQ(spaced.target, "node /opt/my srv/index.js --x=1");
    // A server reached by URL has no command to quote, so its words are empty.
    EXPECT_TRUE(describe("u", Json{{"url", "https://h/x"}}, source).words.empty());
}

TEST_F(McpServers, PiReadsTheAdapterFileOnceItExists) {
    put(home / ".pi/agent/mcp-adapter.json", R"({"mcpServers": {"adapted": {"command": "a"}}})");
    auto rows = listed(std::nullopt)["servers"];
    EXPECT_EQ(rows[0], row("pi", "Pi", "adapted", "user", "stdio", "a", home / ".pi/agent/mcp-adapter.json"));
    // Claude Code's rows follow at once, so the "pi-tool" server from mcp.json is gone: the
    // adapter file replaces that file, it does not add to it.
    EXPECT_EQ(rows[1]["agent"], "claude");
}

TEST_F(McpServers, AddWritesEachDialectAndReportsRefusals) {
    const std::string claude_before = read(home / ".claude.json");
    // The fields are name, transport, command, arguments and URL, in that order.
    NewServer server{"docs", "stdio", "srv-cmd", {"--port", "80"}, ""};
    // The list mixes in an agent that is not installed ("kiro"), an unknown one and "claude"
    // twice. None of these is a problem: the first two are passed over, and the repeated one is
    // written once instead of failing on its own new entry.
    AddProblems problems = add(home.string(), lookup(),
                               {"kimi", "claude", "codex", "gemini", "opencode", "droid", "cursor", "copilot", "amp",
                                "qwen", "pi", "kiro", "no-such-agent", "claude"},
                               server);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0], (std::pair<std::string, std::string>{"Codex", "A server named \"docs\" already exists"}));
    EXPECT_EQ(problems[1].first, "Qwen Code");
    // The words come from the broken settings file. Such a file may hold secrets, so the message
    // must not quote it.
    EXPECT_EQ(problems[1].second.find("not json"), std::string::npos) << "no excerpt of the file";

    // Members are written in alphabetical order. Claude Code and Droid also get a "type", hence
    // the second form.
    const std::string plain = R"({"args":["--port","80"],"command":"srv-cmd"})";
    const std::string typed = R"({"args":["--port","80"],"command":"srv-cmd","type":"stdio"})";
    // A new server becomes the first entry of its section, on a line of its own, and its comma
    // joins it to the entries that follow.
    EXPECT_EQ(read(home / ".claude.json"), after(claude_before, "\"mcpServers\": {", "\n    \"docs\": " + typed + ","));
    EXPECT_EQ(read(home / ".codex/config.toml"), mcp_fixture::CODEX_TOML);
    EXPECT_EQ(read(home / ".gemini/settings.json"),
              after(mcp_fixture::GEMINI_JSON, "\"mcpServers\": {", "\n    \"docs\": " + plain + ","));
    EXPECT_EQ(
        read(home / ".config/opencode/opencode.jsonc"),
        after(mcp_fixture::OPENCODE_JSONC, "\"mcp\": {",
              "\n    \"docs\": {\"command\":[\"srv-cmd\",\"--port\",\"80\"],\"enabled\":true,\"type\":\"local\"},"));
    // The inserted line break is CRLF, like the others in this file.
    EXPECT_EQ(read(home / ".factory/mcp.json"),
              after(mcp_fixture::DROID_JSON, "\"mcpServers\": {", "\r\n    \"docs\": " + typed + ","));
    // A file that did not exist is written in full with an indent of two, unlike the one-line
    // entry put into an existing file, and without a final line break.
    EXPECT_EQ(read(home / ".cursor/mcp.json"), R"({
  "mcpServers": {
    "docs": {
      "args": [
        "--port",
        "80"
      ],
      "command": "srv-cmd"
    }
  }
})");
    // Copilot names a command server "local" and needs a "tools" list; both are added by its
    // dialect, not taken from the request.
    EXPECT_EQ(read(home / ".copilot/mcp-config.json"),
              after(mcp_fixture::COPILOT_JSON, "\"mcpServers\": {",
                    "\n    \"docs\": "
                    "{\"args\":[\"--port\",\"80\"],\"command\":\"srv-cmd\",\"tools\":[\"*\"],\"type\":\"local\"},"));
    EXPECT_EQ(read(home / ".config/amp/settings.json"),
              after(mcp_fixture::AMP_JSON, "\"amp.mcpServers\": {", "\n    \"docs\": " + plain + ","));
    EXPECT_EQ(read(home / ".qwen/settings.json"), "{ not json");
    // Pi's file is a single line, yet the new entry still starts on a line of its own, and the old
    // text after it is unchanged.
    EXPECT_EQ(read(home / ".pi/agent/mcp.json"),
              after(mcp_fixture::PI_JSON, "\"mcpServers\": {", "\n    \"docs\": " + plain + ","));
    EXPECT_EQ(read(home / ".kimi-code/mcp.json"),
              after(mcp_fixture::KIMI_JSON, "\"mcpServers\": {", "\n    \"docs\": " + plain + ","));
    // An agent that is not installed must not get its folder made, because from then on it would
    // count as installed.
    EXPECT_FALSE(fs::exists(home / ".kiro"));

    // One backup per changed file, holding the bytes as they were; none for a file that was created
    // or left alone.
    EXPECT_EQ(backup(home / ".claude.json"), claude_before);
    EXPECT_EQ(backup(home / ".factory/mcp.json"), mcp_fixture::DROID_JSON);
    EXPECT_EQ(backup(home / ".cursor/mcp.json"), "<missing>");
    EXPECT_EQ(backup(home / ".codex/config.toml"), "<missing>");
    EXPECT_EQ(backup(home / ".qwen/settings.json"), "<missing>");

    // A server by URL: Gemini CLI takes httpUrl, Codex a url field, opencode a remote entry.
    server = {"web2", "http", "", {}, "https://w.example/mcp"};
    // The name is new for Codex this time, so an empty list of problems means that all three files
    // were written.
    EXPECT_EQ(add(home.string(), lookup(), {"gemini", "codex", "opencode"}, server), AddProblems{});
    // For TOML the server is appended as a table of its own at the end, after a blank line, with
    // its name in quotes.
    EXPECT_EQ(read(home / ".codex/config.toml"),
              mcp_fixture::CODEX_TOML + "\n[mcp_servers.\"web2\"]\nurl = \"https://w.example/mcp\"\n");
    // The first addition left this file alone, so its first backup is made now, from the original
    // text.
    EXPECT_EQ(backup(home / ".codex/config.toml"), mcp_fixture::CODEX_TOML);
    // The newest entry goes in front, before the "docs" server added earlier.
    EXPECT_NE(read(home / ".gemini/settings.json")
                  .find("\n    \"web2\": {\"httpUrl\":\"https://w.example/mcp\"},\n    \"docs\""),
              std::string::npos);
    EXPECT_NE(read(home / ".config/opencode/opencode.jsonc")
                  .find("\"web2\": {\"enabled\":true,\"type\":\"remote\",\"url\":\"https://w.example/mcp\"},"),
              std::string::npos);
}

TEST_F(McpServers, AddChecksTheNameAndTheTarget) {
    // Faults in the server itself are reported once under "all", not once for each chosen agent.
    const std::pair<std::string, std::string> bad_name{"all", "Use letters, digits, - or _ in the name"};
    const std::pair<std::string, std::string> bad_target{"all", "Enter a command, or an http(s) URL"};
    struct Case {
        NewServer server;
        AddProblems problems;
    };
    // Each case breaks one rule at its edge. 65 characters is one too many, and letters are ASCII
    // ones only. The scheme and the transport are matched in lower case, and a blank before the
    // URL is not skipped. A command made of blanks counts as empty, the wide U+3000 space
    // included, and the valid URL beside it does not help a stdio server.
    for (const auto& c : std::vector<Case>{
             {{std::string(65, 'a'), "stdio", "x", {}, ""}, {bad_name}},
             {{"", "stdio", "x", {}, ""}, {bad_name}},
             {{"a b", "stdio", "x", {}, ""}, {bad_name}},
             {{"a.b", "stdio", "x", {}, ""}, {bad_name}},
             {{"caf\u00e9", "stdio", "x", {}, ""}, {bad_name}},
             {{"ok", "http", "", {}, "HTTPS://h/"}, {bad_target}},
             {{"ok", "http", "", {}, " https://h/"}, {bad_target}},
             {{"ok", "HTTP", "", {}, "https://h/"}, {bad_target}},
             {{"ok", "stdio", " \t\u3000", {}, "https://h/"}, {bad_target}},
         })
        EXPECT_EQ(add(home.string(), lookup(), {"cursor"}, c.server), c.problems) << c.server.name;
    // A refused server must not even create the file it was meant for.
    EXPECT_FALSE(fs::exists(home / ".cursor/mcp.json"));

    // Accepted edges: 64 characters, a bare "http://", a command with surrounding spaces.
    EXPECT_EQ(add(home.string(), lookup(), {"cursor"}, {std::string(64, 'A'), "stdio", " x ", {}, ""}), AddProblems{});
    EXPECT_EQ(add(home.string(), lookup(), {"cursor"}, {"bare", "http", "", {}, "http://"}), AddProblems{});
    // With no agent chosen there is nothing to write and nothing to report.
    EXPECT_EQ(add(home.string(), lookup(), {}, {"none", "stdio", "x", {}, ""}), AddProblems{});
    auto cursor = Json::parse(read(home / ".cursor/mcp.json"))["mcpServers"];
    // The command is stored with its surrounding blanks, since trimming serves only the check for
    // emptiness. "args" is written even when empty.
    EXPECT_EQ(cursor, Json({{std::string(64, 'A'), {{"args", Json::array()}, {"command", " x "}}},
                            {"bare", {{"url", "http://"}}}}));
}

TEST_F(McpServers, AddCreatesTheFolderOfAMissingFile) {
    fs::remove_all(home / ".gemini");
    // ".amp" keeps Amp installed while the folder of its settings file is taken away.
    fs::create_directories(home / ".amp");
    fs::remove_all(home / ".config/amp");
    EXPECT_EQ(add(home.string(), lookup(), {"amp"}, {"s", "http", "", {}, "https://a/"}), AddProblems{});
    EXPECT_EQ(read(home / ".config/amp/settings.json"),
              "{\n  \"amp.mcpServers\": {\n    \"s\": {\n      \"url\": \"https://a/\"\n    }\n  }\n}");

    // A parent that cannot be created fails that agent alone.
    put(home / ".kiro/settings", "");
    // The empty file "settings" stands where a folder is needed, and writing it also made ".kiro",
    // so Kiro CLI counts as installed and its addition is tried.
    auto problems = add(home.string(), lookup(), {"kiro", "droid"}, {"t", "stdio", "x", {}, ""});
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].first, "Kiro CLI");
    // The wording and the number 20 are those Linux gives for ENOTDIR.
    EXPECT_EQ(problems[0].second, "Not a directory (os error 20)");
    // Droid comes after the failing agent in the list and must still get its server.
    EXPECT_NE(read(home / ".factory/mcp.json").find("\"t\": "), std::string::npos);

    // A linked folder that leads out of the home folder gets no folder made through it.
    auto outside = dir.path() / "outside";
    fs::create_directories(outside);
    // The real folder has to go before a link of the same name can be made; ".amp" still marks Amp
    // as installed.
    fs::remove_all(home / ".config");
    fs::create_directory_symlink(outside, home / ".config");
    problems = add(home.string(), lookup(), {"amp"}, {"u", "stdio", "x", {}, ""});
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].second.find("outside the home folder"), std::string::npos) << problems[0].second;
    // The refusal must come before any folder is made, or "amp" would be left behind in the link's
    // target.
    EXPECT_FALSE(fs::exists(outside / "amp"));
}

TEST_F(McpServers, RemoveInEachScopeWithTheBackupRule) {
    const std::string claude_before = read(home / ".claude.json");
    ASSERT_TRUE(drop(std::nullopt, "codex", "user", "docs").has_value());
    // The table, its env subtable and one blank line go; the comment after them belongs to the
    // next table and stays.
    EXPECT_EQ(read(home / ".codex/config.toml"), R"(# Codex settings
model = "o3"

[mcp_servers]
search = { url = "https://search.example/mcp/abcdefghij0123456789", enabled = false }

# profiles follow
[profiles.fast]
model = "o4-mini"
)");
    EXPECT_EQ(backup(home / ".codex/config.toml"), mcp_fixture::CODEX_TOML);

    ASSERT_TRUE(drop(project.string(), "claude", "local", "local-db").has_value());
    // Only the server map inside the section shrinks to "{}"; the project's key stays, and so does
    // the section of the project in the other case.
    EXPECT_EQ(read(home / ".claude.json"),
              replaced(claude_before,
                       R"({"local-db": {"command": "db-server", "args": ["--password", "hunter2"], "disabled": true}})",
                       "{}"));
    EXPECT_EQ(backup(home / ".claude.json"), claude_before);

    ASSERT_TRUE(drop(project.string(), "claude", "project", "proj-tool").has_value());
    EXPECT_EQ(read(project / ".mcp.json"), R"({"mcpServers": {}})");
    // The rule differs by scope: user and local edits keep a copy of the old file, edits in the
    // project folder do not.
    EXPECT_EQ(backup(project / ".mcp.json"), "<missing>");

    ASSERT_TRUE(drop(std::nullopt, "droid", "user", "bom-server").has_value());
    // Removing the last server leaves the braces on their own lines and keeps the byte order mark
    // and the CRLF line ends.
    EXPECT_EQ(read(home / ".factory/mcp.json"), "\xEF\xBB\xBF{\r\n  \"mcpServers\": {\r\n  }\r\n}\r\n");

    ASSERT_TRUE(drop(std::nullopt, "amp", "user", "playwright").has_value());
    EXPECT_EQ(read(home / ".config/amp/settings.json"), "{\n  \"amp.mcpServers\": {\n  }\n}\n");
}

TEST_F(McpServers, RemoveRefusals) {
    const std::string claude_before = read(home / ".claude.json");
    // Gives the home folder a project file whose "quillmark" runs another command. Its removal
    // must be refused all the same: here the name alone decides, unlike the managed flag in
    // describe().
    put(home / ".mcp.json", R"({"mcpServers": {"quillmark": {"command": "x"}}})");
    struct Case {
        std::optional<std::string> folder;
        std::string agent, scope, name, message;
    };
    const std::string unavailable = "This configuration is not available";
    const std::string managed = "Quillmark's plugin server is managed from Plugins";
    // For the home folder as project, Gemini CLI's project file is the user's own, so that scope
    // is not available. "Claude" and "Local" fail because agent and scope are compared exactly.
    // For Cursor the place is known but the file is absent, so the message is the path with the
    // system's error.
    for (const auto& c : std::vector<Case>{
             {std::nullopt, "claude", "user", "quillmark", managed},
             {project.string(), "claude", "local", "quillmark", managed},
             {home.string(), "claude", "project", "quillmark", managed},
             {std::nullopt, "kiro", "user", "x", unavailable},
             {std::nullopt, "claude", "local", "local-db", unavailable},
             {std::nullopt, "claude", "project", "proj-tool", unavailable},
             {(dir.path() / "elsewhere").string(), "claude", "local", "x", unavailable},
             {home.string(), "gemini", "project", "web", unavailable},
             {project.string(), "Claude", "local", "local-db", unavailable},
             {project.string(), "claude", "Local", "local-db", unavailable},
             {std::nullopt, "codex", "user", "nope", "Server not found in this config"},
             {std::nullopt, "cursor", "user", "x",
              (home / ".cursor/mcp.json").string() + ": No such file or directory (os error 2)"},
             {std::nullopt, "qwen", "user", "x", ""},
         }) {
        auto removed = drop(c.folder, c.agent, c.scope, c.name);
        ASSERT_FALSE(removed.has_value()) << c.agent << " " << c.scope;
        // An empty message in the table means that only the failure counts, as with the settings
        // file that cannot be parsed.
        if (!c.message.empty()) {
            EXPECT_EQ(removed.error(), c.message) << c.agent << " " << c.scope;
        }
    }
    EXPECT_EQ(read(home / ".claude.json"), claude_before);
    EXPECT_EQ(read(home / ".codex/config.toml"), mcp_fixture::CODEX_TOML);
    // A refusal must leave no backup either, so the copy may be made only once the edit is known
    // to go ahead.
    EXPECT_FALSE(fs::exists(home / ".claude.quillmark-backup"));
    EXPECT_FALSE(fs::exists(home / ".codex/config.quillmark-backup"));
}

}  // namespace

}  // namespace plugins_mcp_servers_test
