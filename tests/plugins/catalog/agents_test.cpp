/*
 * Checks how the quillmark MCP server is entered into the configuration files of coding agents,
 * how its state is read back, and how it is taken out again. Reading starts from a file's text and
 * decides whether an entry exists, belongs to this install and is switched on; status does this
 * for each installed agent without writing. Registering adds the entry or the defaults it lacks,
 * keeps a backup of a file it changes, and reports in the same rows as status. The simple fixture
 * offers an empty home, and the larger one fills it with files that each carry some peculiarity.
 * Files are compared byte by byte, because the user's comments, line ends and spacing must
 * survive.
 */
#include "plugins/catalog/agents.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "plugins/catalog/bridge.hpp"
#include "plugins/commands/disconnect.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace plugins_agents_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace plugins::agents;
using testing_shell::tree;
using testing_shell::write;

namespace {

std::string bytes(const fs::path& path) { return testing_shell::read(path); }

// An entry is ours only when it names exactly this path. A bridge with the same file name in
// another folder, such as /elsewhere/mcp-bridge.cjs, belongs to another install.
const std::string BRIDGE = "/data/plugins/mcp-bridge.cjs";
const std::string FOREIGN = "Another install already registered a \"quillmark\" server here";
const std::string OFF = "The quillmark MCP server is disabled in this agent's configuration";
const std::string PI_DESCRIPTION = "Enabled Quillmark plugins and guidance for using their tools in this terminal";

// Inserts `what` right after the first occurrence of `anchor`.
std::string after(std::string text, std::string_view anchor, std::string_view what) {
    auto at = text.find(anchor);
    EXPECT_NE(at, std::string::npos) << anchor;
    return text.insert(at + anchor.size(), what);
}

void executable(const fs::path& path) {
    write(path, "#!/bin/sh\nexit 0\n");
    fs::permissions(path, fs::perms::owner_all);
}

class Agents : public ::testing::Test {
protected:
    Agents() {
        fs::create_directories(home);
        fs::create_directories(bin);
        // Each test runs in a process of its own; the writer checks links against HOME.
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("PATH", bin.c_str(), 1);
    }
    EnvLookup lookup() const {
        // The lookup answers from a copy of the map and never from the real environment, so
        // variables set on the developer's machine do not show through. A later change to env
        // needs a new lookup.
        return [vars = env](const char* name) -> std::optional<fs::path> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return fs::path(it->second);
        };
    }
    // Going through the JSON text checks the member names the rows are written with, while parsing
    // it again makes their order irrelevant.
    Json registrations(const std::vector<AgentRegistration>& list) { return Json::parse(json::text(list)); }
    // Without an error text the row holds null, not an empty string. No agent has connected in
    // these tests, so lastSeen and activity are null throughout.
    static Json row(const std::string& id, const std::string& name, const fs::path& config, bool registered,
                    const std::optional<std::string>& error = std::nullopt) {
        return {{"id", id},
                {"name", name},
                {"configPath", config.string()},
                {"registered", registered},
                {"error", error ? Json(*error) : Json(nullptr)},
                {"lastSeen", nullptr},
                {"activity", nullptr}};
    }

    // The folder has to be declared before home and bin, which are built from its path.
    testing_shell::TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path bin = dir.path() / "bin";
    std::map<std::string, std::string> env;
};

TEST_F(Agents, RuntimeIsTheWordNodeElseBunsFullPathFromPathOnly) {
    struct Case {
        const char* name;
        std::vector<std::string> programs;  // written executable into the PATH folder
        std::optional<std::string> expected;
    };
    const std::string bun = (bin / "bun").string();
    const std::vector<Case> cases = {
        {"neither", {}, std::nullopt},
        {"node", {"node"}, "node"},
        {"bun", {"bun"}, bun},
        {"both", {"bun", "node"}, "node"},
    };
    for (const auto& c : cases) {
        // The folder is emptied for each case, or a node left from an earlier one would win over
        // bun.
        fs::remove_all(bin);
        fs::create_directories(bin);
        for (const auto& program : c.programs) executable(bin / program);
        EXPECT_EQ(plugins::agents::runtime(), c.expected) << c.name;
    }
    // A node that cannot run, or one in the user's own bin folder outside PATH, is no runtime.
    fs::remove_all(bin);
    write(bin / "node", "not a program");
    executable(home / ".local/bin/node");
    EXPECT_EQ(plugins::agents::runtime(), std::nullopt);
}

TEST_F(Agents, RegisteredReadsTheEntryAndJudgesOwnershipAndSwitches) {
    // The path is quoted once as JSON; the same quoted form is also a valid TOML string, so it
    // fits into both kinds of file.
    const std::string B = Json(BRIDGE).dump();
    constexpr auto Js = TargetFormat::Json, OpenCode = TargetFormat::OpenCode, Toml = TargetFormat::Toml;
    struct Case {
        TargetFormat format;
        std::string container, text;
        std::string expected;  // "true", "false" or the failure text
    };
    // A file that is empty, or holds only byte order marks and blanks, means not registered, not
    // an error. Plain JSON entries are recognised by args and OpenCode ones by the command list,
    // so the bridge in a command list is foreign to the first. Only a real false in "enabled", a
    // real true in "disabled" or the word "hidden" in "exposure" switches an entry off; "false" as
    // text and 0 do not. Comments, trailing commas and CRLF are accepted.
    const std::vector<Case> cases = {
        {Js, "mcpServers", "", "false"},
        {Js, "mcpServers", "\xEF\xBB\xBF\xEF\xBB\xBF \r\n\t", "false"},
        {Js, "mcpServers", "[1]", "config must be an object"},
        {Js, "mcpServers", R"({"mcpServers": []})", "mcpServers must be an object"},
        {Js, "mcpServers", R"({"mcpServers": {"other": {}}})", "false"},
        {Js, "mcpServers", R"({"mcpServers": {"quillmark": {"args": [)" + B + "]}}}", "true"},
        {Js, "mcpServers",
         "\xEF\xBB\xBF{\r\n // mine\r\n \"mcpServers\": {\"quillmark\": {\"args\": [" + B + "],},},\r\n}", "true"},
        // Amp's container is one member whose name holds a dot, not a path.
        {Js, "amp.mcpServers", R"({"amp.mcpServers": {"quillmark": {"args": [)" + B + "]}}}", "true"},
        {Js, "amp.mcpServers", R"({"amp": {"mcpServers": {"quillmark": {"args": [)" + B + "]}}}}", "false"},
        {Js, "amp.mcpServers", R"({"amp.mcpServers": 3})", "amp.mcpServers must be an object"},
        {Js, "mcpServers", R"({"mcpServers": {"quillmark": {"args": ["/elsewhere/mcp-bridge.cjs"]}}})", FOREIGN},
        {Js, "mcpServers", R"({"mcpServers": {"quillmark": {"args": [5], "command": ["node", )" + B + "]}}}", FOREIGN},
        {Js, "mcpServers", R"({"mcpServers": {"quillmark": {"command": "node"}}})", FOREIGN},
        {Js, "mcpServers", R"({"mcpServers": {"quillmark": 5}})", FOREIGN},
        {OpenCode, "mcp", R"({"mcp": {"quillmark": {"command": ["node", )" + B + "]}}}", "true"},
        {OpenCode, "mcp", R"({"mcp": {"quillmark": {"args": [], "command": ["node", )" + B + "]}}}", "true"},
        {OpenCode, "mcp", R"({"mcp": {"quillmark": {"command": ["node", "/elsewhere"]}}})", FOREIGN},
        {Js, "mcpServers", R"({"mcpServers": {"quillmark": {"enabled": false, "args": [)" + B + "]}}}", OFF},
        {Js, "mcpServers", R"({"mcpServers": {"quillmark": {"disabled": true, "args": [)" + B + "]}}}", OFF},
        {Js, "mcpServers", R"({"mcpServers": {"quillmark": {"exposure": "hidden", "args": [)" + B + "]}}}", OFF},
        {Js, "mcpServers", R"({"mcpServers": {"quillmark": {"enabled": "false", "args": [)" + B + "]}}}", "true"},
        {Js, "mcpServers", R"({"mcpServers": {"quillmark": {"enabled": 0, "args": [)" + B + "]}}}", "true"},
        {Js, "mcpServers", R"({"mcpServers": {"quillmark": {"disabled": false, "args": [)" + B + "]}}}", "true"},
        {Js, "mcpServers", R"({"mcpServers": {"quillmark": {"exposure": "direct", "args": [)" + B + "]}}}", "true"},
        // A foreign entry is foreign before it is switched off.
        {Js, "mcpServers", R"({"mcpServers": {"quillmark": {"enabled": false, "args": ["/x"]}}})", FOREIGN},
        {Toml, "", "# codex\n[mcp_servers.other]\ncommand = \"x\"\n", "false"},
        {Toml, "", "\xEF\xBB\xBF[mcp_servers.quillmark]\r\ncommand = \"node\"\r\nargs = [" + B + "]\r\n", "true"},
        {Toml, "", "[mcp_servers.quillmark]\ncommand = \"node\"\nargs = [" + B + "]\nenabled = false\n", OFF},
        {Toml, "", "[mcp_servers.quillmark]\ncommand = \"node\"\nargs = [\"/x\"]\n", FOREIGN},
    };
    for (const auto& c : cases) {
        auto answer = registered(c.format, c.container, c.text, BRIDGE);
        // Three outcomes are folded into one text: yes, no, or the message of the failure.
        EXPECT_EQ(answer ? (*answer ? "true" : "false") : answer.error(), c.expected) << c.text;
    }

    // The readers' own messages pass on, without a piece of the file (agents' files hold keys).
    for (const auto& [format, text] : std::vector<std::pair<TargetFormat, std::string>>{
             {Js, R"({"mcpServers": {"k": {"env": {"TOKEN": "sk-live-0123456789"}}} trailing-sk-live)"},
             {Toml, "[mcp_servers\n"}}) {
        // The broken JSON has the key both in a value and in the stray text where parsing stops,
        // so a message that quotes the place of the error would give it away.
        auto answer = registered(format, "mcpServers", text, BRIDGE);
        ASSERT_FALSE(answer) << text;
        EXPECT_FALSE(answer.error().empty());
        EXPECT_EQ(answer.error().find("sk-live"), std::string::npos) << answer.error();
    }
}

// A home with twelve agents installed and a file of every kind the agents keep.
class AgentsHome : public Agents {
protected:
    AgentsHome() {
        // Codex's folder lies outside home, so its file is found only if the variable is honoured.
        env["CODEX_HOME"] = (dir.path() / "codex-home").string();
        // These folders mark the agents as installed. Kimi's mcp.json is deliberately made a
        // folder, so that reading it as a file fails, and Cursor gets a folder but no file.
        for (const char* folder : {".pi/agent", ".claude", ".gemini", ".config/opencode", ".factory", ".cursor",
                                   ".copilot", ".amp", ".qwen", ".kimi-code/mcp.json", ".kiro/settings"})
            fs::create_directories(home / folder);
        for (const auto& [path, text] : files()) write(path, text);
    }

    fs::path codex() const { return dir.path() / "codex-home/config.toml"; }

    // Each file holds one difficulty. Pi already has our entry but lacks a default, Codex ends
    // without a line feed, Gemini has comments and trailing commas, and Droid has a byte order
    // mark and CRLF. Copilot's entry belongs to another install, Amp has a second container that
    // looks like the right one, Qwen's entry is switched off, and Kiro's file holds a byte that is
    // not UTF-8.
    std::map<fs::path, std::string> files() const {
        const std::string B = Json(BRIDGE).dump();
        return {
            {home / ".pi/agent/mcp.json",
             "{\n  \"mcpServers\": {\n    \"quillmark\": {\"command\": \"node\", "
             "\"args\": [" +
                 B + "], \"description\": \"mine\"}\n  }\n}\n"},
            {home / ".claude.json", R"({
  "numStartups": 3,
  "mcpServers": {
    "github": {"type": "stdio", "command": "npx", "args": ["-y", "gh"], "env": {"GITHUB_TOKEN": "ghp_x"}}
  },
  "projects": {}
}
)"},
            {codex(),
             "# Codex settings\nmodel = \"o3\"\n\n[mcp_servers.docs]\ncommand = \"npx\" # docs\nargs = "
             "[\"-y\", \"docs\"]"},
            {home / ".gemini/settings.json", R"(// Gemini CLI settings
{
  "theme": "dark", // colours
  "mcpServers": {
    "web": {"httpUrl": "https://web.example/mcp"},
  },
}
)"},
            {home / ".config/opencode/opencode.jsonc", R"({
  "$schema": "https://opencode.ai/config.json",
  // servers
  "mcp": {
    "fs": {"type": "local", "command": ["npx", "fs"], "enabled": true}
  }
}
)"},
            {home / ".factory/mcp.json",
             "\xEF\xBB\xBF{\r\n  \"mcpServers\": {\r\n    \"bom\": {\"type\": \"stdio\", "
             "\"command\": \"uvx\", \"args\": [\"bom\"]}\r\n  }\r\n}\r\n"},
            {home / ".copilot/mcp-config.json",
             R"({"mcpServers": {"quillmark": {"type": "local", "command": "node", "args": ["/old/mcp-bridge.cjs"], "tools": ["*"]}}})"},
            {home / ".config/amp/settings.json", R"({
  "amp.mcpServers": {
    "playwright": {"command": "npx", "args": ["@playwright/mcp"]}
  },
  "amp": {"mcpServers": {}}
}
)"},
            {home / ".qwen/settings.json",
             R"({"mcpServers": {"quillmark": {"command": "node", "args": [)" + B + R"(], "disabled": true}}})"},
            {home / ".kiro/settings/mcp.json", "{\"mcpServers\": {\"x\": {\"command\": \"\xff\"}}}"},
        };
    }

    // Each agent's file after registering with node: the entry spliced in first, the rest untouched.
    std::map<fs::path, std::string> registered_files() const {
        const std::string B = Json(BRIDGE).dump();
        // Starting from the original files means that those not edited below, Copilot's, Qwen's
        // and Kiro's, are expected to stay exactly as they were.
        auto now = files();
        // Pi's entry already has its command, args and a description of the user's own, so only
        // the missing exposure goes in.
        now[home / ".pi/agent/mcp.json"] =
            after(now[home / ".pi/agent/mcp.json"], "\"quillmark\": {", "\n    \"exposure\":\"direct\",");
        // The new entry takes the first place in its container, on a line of its own, with a comma
        // because another server follows. Its members are sorted by name.
        now[home / ".claude.json"] =
            after(now[home / ".claude.json"], "\"mcpServers\": {",
                  "\n    \"quillmark\": {\"args\":[" + B + "],\"command\":\"node\",\"type\":\"stdio\"},");
        // TOML gets its table at the end of the file. The first line feed closes the unfinished
        // last line and the second leaves a blank one; the file still ends without a line feed, as
        // before.
        now[codex()] += "\n\n[mcp_servers.quillmark]\ncommand = \"node\"\nargs = [" + B + "]";
        now[home / ".gemini/settings.json"] =
            after(now[home / ".gemini/settings.json"], "\"mcpServers\": {",
                  "\n    \"quillmark\": {\"args\":[" + B + "],\"command\":\"node\"},");
        // opencode keeps the program and its arguments in one list under command, so there is no
        // args member here.
        now[home / ".config/opencode/opencode.jsonc"] =
            after(now[home / ".config/opencode/opencode.jsonc"], "\"mcp\": {",
                  "\n    \"quillmark\": {\"command\":[\"node\"," + B + "],\"enabled\":true,\"type\":\"local\"},");
        // The line break put in is CRLF because the file around it uses CRLF.
        now[home / ".factory/mcp.json"] =
            after(now[home / ".factory/mcp.json"], "\"mcpServers\": {",
                  "\r\n    \"quillmark\": {\"args\":[" + B + "],\"command\":\"node\",\"type\":\"stdio\"},");
        // With no file to fit into, the whole document is written fresh, indented by two spaces
        // and without a final line feed.
        now[home / ".cursor/mcp.json"] = "{\n  \"mcpServers\": {\n    \"quillmark\": {\n      \"args\": [\n        " +
                                         B + "\n      ],\n      \"command\": \"node\"\n    }\n  }\n}";
        // The dotted name is the container. The nested "mcpServers" under "amp" further down must
        // stay empty.
        now[home / ".config/amp/settings.json"] =
            after(now[home / ".config/amp/settings.json"], "\"amp.mcpServers\": {",
                  "\n    \"quillmark\": {\"args\":[" + B + "],\"command\":\"node\"},");
        return now;
    }

    // The rows stand in the order of the report, and another test relies on Codex being at index
    // 2. The flag changes only the agents that registering can help: Pi is registered from the
    // start, while Copilot, Qwen, Kimi and Kiro keep their errors both times.
    Json rows(bool after_register) const {
        // A file that cannot be read shows up as an error in its own row, with the path in front,
        // and does not keep the other agents from being reported.
        const std::string utf8 = (home / ".kiro/settings/mcp.json").string() + ": stream did not contain valid UTF-8";
        const std::string folder = (home / ".kimi-code/mcp.json").string() + ": Is a directory (os error 21)";
        const bool r = after_register;
        return Json::array({
            row("pi", "Pi", home / ".pi/agent/mcp.json", true),
            row("claude", "Claude Code", home / ".claude.json", r),
            row("codex", "Codex", codex(), r),
            row("gemini", "Gemini CLI", home / ".gemini/settings.json", r),
            row("opencode", "opencode", home / ".config/opencode/opencode.jsonc", r),
            row("droid", "Droid", home / ".factory/mcp.json", r),
            row("cursor", "Cursor CLI", home / ".cursor/mcp.json", r),
            row("copilot", "GitHub Copilot CLI", home / ".copilot/mcp-config.json", false, FOREIGN),
            row("amp", "Amp", home / ".config/amp/settings.json", r),
            row("qwen", "Qwen Code", home / ".qwen/settings.json", false, OFF),
            row("kimi", "Kimi Code", home / ".kimi-code/mcp.json", false, folder),
            row("kiro", "Kiro CLI", home / ".kiro/settings/mcp.json", false, utf8),
        });
    }
};

TEST_F(AgentsHome, StatusReportsEveryInstalledAgentAndWritesNothing) {
    // The snapshot covers the whole temporary folder, so a stray backup or a new file would be
    // noticed as well as a changed one.
    const auto before = tree(dir.path());
    auto list = status(plugins::agent_targets::targets(home.string(), lookup()), BRIDGE);
    EXPECT_EQ(registrations(list), rows(false));
    EXPECT_EQ(tree(dir.path()), before);
}

TEST_F(AgentsHome, RegisterWritesEachFormatOnceAndLeavesForeignAndSwitchedOffAlone) {
    executable(bin / "node");
    const auto command = plugins::agents::runtime();
    ASSERT_EQ(command, "node");
    // The snapshot is taken after the node stub is in place; otherwise the stub would count as a
    // file that registering had written.
    const auto before = tree(dir.path());

    auto list = register_agents(home.string(), lookup(), *command, BRIDGE);
    EXPECT_EQ(registrations(list), rows(true));

    // Every changed file compared whole; the ones that existed keep their old bytes in a backup.
    auto expected = before;
    const auto old = files();
    for (const auto& [path, text] : registered_files()) {
        const auto name = path.lexically_relative(dir.path()).string();
        expected[name] = text;
        // A backup is expected only where a file existed and its text changed: .claude.json leaves
        // .claude.quillmark-backup, Cursor's new file leaves none, and neither does Copilot's
        // untouched one.
        if (old.contains(path) && old.at(path) != text)
            expected[fs::path(path).replace_extension("quillmark-backup").lexically_relative(dir.path()).string()] =
                old.at(path);
    }
    const auto written = tree(dir.path());
    // Comparing the two trees whole also fails on files that nobody expected, not just on wrong
    // text in known ones.
    EXPECT_EQ(written, expected);
    EXPECT_FALSE(fs::exists(home / ".augment")) << "an agent that is not installed gets nothing";
    struct stat st {};
    ASSERT_EQ(::stat((home / ".cursor/mcp.json").c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type; 0600 lets only the owner read
    // and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new file is private";

    // The second time nothing is written at all, and the answer is the same.
    EXPECT_EQ(registrations(register_agents(home.string(), lookup(), *command, BRIDGE)), rows(true));
    // This includes the backups, which must still hold the user's text from before the first
    // registration.
    EXPECT_EQ(tree(dir.path()), written);
    EXPECT_EQ(registrations(status(plugins::agent_targets::targets(home.string(), lookup()), BRIDGE)), rows(true));
}

// Connecting and disconnecting gives every agent's file back byte for byte (line ends, a last line
// without its line feed), and a second cycle ends where the first did: nothing grows.
TEST_F(AgentsHome, ConnectingAndDisconnectingGivesEveryFileBack) {
    const fs::path plugins = dir.path() / "plugins";
    // Disconnecting is given the folder, not the bridge, so the path registered here is built from
    // that same folder. It differs from BRIDGE, so the entries that Pi's and Qwen's files already
    // hold count as foreign in this test and are left alone.
    const std::string bridge = plugins::bridge::bridge_path(plugins);
    std::map<std::string, std::string> first;
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        const auto connected = registrations(register_agents(home.string(), lookup(), "node", bridge));
        EXPECT_EQ(connected[2], row("codex", "Codex", codex(), true));
        // Without this check the comparison below would also pass if connecting had written
        // nothing.
        EXPECT_NE(bytes(codex()), files().at(codex()));
        (void)plugins::disconnect::disconnect_all(plugins, home.string(), lookup());  // some agents' files are refused
        for (const auto& [path, text] : files()) EXPECT_EQ(bytes(path), text) << path;
        // The second cycle is measured against the end of the first, not against the start, so
        // files that a cycle leaves beside the originals are allowed as long as they do not change
        // or multiply.
        if (cycle == 0)
            first = tree(dir.path());
        else
            EXPECT_EQ(tree(dir.path()), first);
    }
}

TEST_F(Agents, PiGetsTheDefaultsOfItsFileAndOnlyThoseItLacks) {
    const std::string B = Json(BRIDGE).dump();
    const std::string D = Json(PI_DESCRIPTION).dump();
    struct Case {
        const char* name;
        std::string file;                 // in pi's folder
        std::optional<std::string> text;  // before; none: no file
        std::string expected;
    };
    // The defaults depend on the file: mcp.json gets exposure, while mcp-adapter.json gets
    // directTools and lifecycle. In the third case only lifecycle is missing, so the user's
    // directTools of false and the description "x" stay. The last entry lacks nothing and its file
    // must not change by a byte.
    const std::vector<Case> cases = {
        {"new mcp.json", "mcp.json", std::nullopt,
         "{\n  \"mcpServers\": {\n    \"quillmark\": {\n      \"args\": [\n        " + B +
             "\n      ],\n      \"command\": \"node\",\n      \"description\": " + D +
             ",\n      \"exposure\": \"direct\"\n    }\n  }\n}"},
        {"adapter without the entry", "mcp-adapter.json", R"({"mcpServers": {}})",
         "{\"mcpServers\": {\n    \"quillmark\": {\"args\":[" + B + "],\"command\":\"node\",\"description\":" + D +
             ",\"directTools\":true,\"lifecycle\":\"keep-alive\"}}}"},
        {"adapter entry lacking one default", "mcp-adapter.json",
         R"({"mcpServers": {"quillmark": {"command": "node", "args": [)" + B +
             R"(], "directTools": false, "description": "x"}}})",
         R"({"mcpServers": {"quillmark": {)"
         "\n    \"lifecycle\":\"keep-alive\","
         R"("command": "node", "args": [)" +
             B + R"(], "directTools": false, "description": "x"}}})"},
        {"complete entry", "mcp.json",
         R"({"mcpServers": {"quillmark": {"args": [)" + B + R"(], "exposure": "direct", "description": "y"}}})",
         R"({"mcpServers": {"quillmark": {"args": [)" + B + R"(], "exposure": "direct", "description": "y"}}})"},
    };
    const fs::path pi = home / ".pi/agent";
    for (const auto& c : cases) {
        fs::remove_all(pi);
        // Pi's folder must exist even when the case has no file, because it is what marks Pi as
        // installed.
        fs::create_directories(pi);
        if (c.text) write(pi / c.file, *c.text);
        auto list = register_agents(home.string(), lookup(), "node", BRIDGE);
        // The row names the file that was used: the adapter's when it is there, otherwise
        // mcp.json.
        EXPECT_EQ(registrations(list), Json::array({row("pi", "Pi", pi / c.file, true)})) << c.name;
        EXPECT_EQ(bytes(pi / c.file), c.expected) << c.name;
        // A file that did not exist before has nothing to keep, so creating it counts as no change
        // and leaves no backup.
        const bool changed = c.text && *c.text != c.expected;
        EXPECT_EQ(fs::exists(fs::path(pi / c.file).replace_extension("quillmark-backup")), changed) << c.name;
    }
}

TEST_F(Agents, RegisterOneCreatesFoldersAndLaysDefaultsOverTheEntry) {
    // A client's own file in folders that do not exist yet; its defaults replace the entry's members.
    const fs::path file = dir.path() / "client/deep/config.json";
    // The container, program and arguments come from the caller, while the format supplies the
    // type "local" seen in the result.
    auto done = register_one(file, TargetFormat::Copilot, "servers", "/opt/bun", {BRIDGE, "--client", "id"},
                             Json{{"tools", Json::array({"read"})}, {"note", "n"}});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(Json::parse(bytes(file)), (Json{{"servers",
                                               {{"quillmark",
                                                 {{"args", {BRIDGE, "--client", "id"}},
                                                  {"command", "/opt/bun"},
                                                  {"note", "n"},
                                                  {"tools", {"read"}},
                                                  {"type", "local"}}}}}}));

    // A parent that is a file cannot become a folder: the system's message, nothing written.
    write(dir.path() / "blocked", "x");
    // The folder cannot be made because a file already has its name. The failure comes back as a
    // value, and that file keeps its contents.
    auto refused = register_one(dir.path() / "blocked/config.json", TargetFormat::Json, "mcpServers", "node", {BRIDGE},
                                std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not a directory (os error 20)");
    EXPECT_EQ(bytes(dir.path() / "blocked"), "x");
}

}  // namespace

}  // namespace plugins_agents_test
