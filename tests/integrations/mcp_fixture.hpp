/*
 * Writes MCP settings files for several coding agents below a temporary directory, and states by
 * hand the inventory that reading them must give. The raw texts are constants; the Fixture
 * constructor puts them in place, env() points the agents' variables at that directory, and
 * expected() builds the JSON answer with its secrets already masked. Test classes inherit Fixture,
 * so a test starts from fresh files and can compare edited ones with the constants that were
 * written. Texts and rows are tied by hand: a server changed in one place needs the other changed
 * too.
 */
#pragma once
// A home folder with eleven of the thirteen coding agents installed and real-looking MCP
// configuration files in each one's dialect, plus a project folder with its own files; and the
// inventory the page must get for it. Shared by the in-process and the qm-dispatch tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fs.hpp"
#include "temp_dir.hpp"

namespace mcp_fixture {

namespace fs = std::filesystem;
using nlohmann::json;

// Stops inside "projects" on purpose: the keys there are paths known only at run time, so
// claude_json() appends them and the closing braces. The token in "env" must not reach the
// inventory at all, while "remote" carries its secrets inside the URL, which is shown masked.
inline const std::string CLAUDE_JSON_HEAD = R"({
  "numStartups": 3,
  "mcpServers": {
    "github": {"type": "stdio", "command": "npx", "args": ["-y", "@scope/github-server"], "env": {"GITHUB_TOKEN": "ghp_secret123456"}},
    "remote": {"type": "sse", "url": "https://alice:pw@mcp.example.com/sse?api_key=abc"},
    "quillmark": {"command": "node", "args": ["/h/.local/share/app/plugins/mcp-bridge.cjs"]}
  },
  "projects": {
)";

// Holds both TOML spellings of a server: an inline table ("search") and a table of its own with an
// env subtable ("docs"). Removing "docs" has to take the subtable along and leave the "# profiles
// follow" comment.
inline const std::string CODEX_TOML = R"(# Codex settings
model = "o3"

[mcp_servers]
search = { url = "https://search.example/mcp/abcdefghij0123456789", enabled = false }

[mcp_servers.docs]
command = "npx"
args = ["-y", "docs-server", "--api-key", "sk-abcdefghijkl"]

[mcp_servers.docs.env]
DOCS_TOKEN = "secret"

# profiles follow
[profiles.fast]
model = "o4-mini"
)";

// Not strict JSON: it has comments and trailing commas, so the tests compare it as text. The block
// comment before "web" shows that an added server goes directly after the opening brace.
inline const std::string GEMINI_JSON = R"(// Gemini CLI settings
{
  "theme": "dark", // the colours
  "mcpServers": {
    /* reached by URL */
    "web": {"httpUrl": "https://web.example/mcp?token=t0ps3cret"},
  },
}
)";

// In this dialect the program and its arguments share one "command" array, and "local" and
// "remote" are listed as stdio and http.
inline const std::string OPENCODE_JSONC = R"({
  "$schema": "https://opencode.ai/config.json",
  // servers
  "mcp": {
    "fs": {"type": "local", "command": ["npx", "-y", "fs-server", "--root", "/tmp"], "enabled": true},
    "off": {"type": "remote", "url": "https://off.example/mcp", "enabled": false}
  }
}
)";

// Starts with a UTF-8 byte order mark and ends its lines with CRLF; an edit must keep both.
inline const std::string DROID_JSON =
    "\xEF\xBB\xBF{\r\n  \"mcpServers\": {\r\n    \"bom-server\": {\"type\": \"stdio\", \"command\": \"uvx\", \"args\": "
    "[\"bom-server\"]}\r\n  }\r\n}\r\n";

inline const std::string COPILOT_JSON = R"({
  "mcpServers": {
    "gh": {"type": "http", "url": "https://api.example.com/mcp/", "headers": {"Authorization": "Bearer ghp_abcdefghijk"}, "tools": ["*"]}
  }
}
)";

// "amp.mcpServers" is one key with a dot in it, not a nested path. The secret "tok" has no token
// form, so it can be recognised only from the arguments before it.
inline const std::string AMP_JSON = R"({
  "amp.mcpServers": {
    "playwright": {"command": "npx", "args": ["@playwright/mcp@latest", "--header", "Authorization:", "Bearer", "tok"]}
  }
}
)";

inline const std::string PI_JSON = R"({"mcpServers": {"pi-tool": {"command": "pi-mcp", "args": []}}})";
// Malformed entries still give rows: the bare 5 has an empty target, and "weird" loses its numeric
// command and the 1, leaving "a b".
inline const std::string KIMI_JSON = R"({"mcpServers": {"odd": 5, "weird": {"command": 7, "args": ["a", 1, "b"]}}})";

inline const std::string PROJECT_MCP_JSON =
    R"({"mcpServers": {"proj-tool": {"command": "./tool.sh", "args": ["API_KEY=abc", "--verbose"]}}})";
inline const std::string PROJECT_CODEX_TOML = "[mcp_servers.proj-codex]\nurl = \"http://localhost:8080/mcp\"\n";
inline const std::string PROJECT_CURSOR_JSON =
    R"({"mcpServers": {"proj-cursor": {"url": "https://c.example/mcp", "type": "sse"}}})";
inline const std::string PROJECT_GEMINI_JSON =
    R"({"mcpServers": {"proj-gemini": {"serverUrl": "https://g.example/mcp", "enabled": true, "disabled": true}}})";
inline const std::string PROJECT_OPENCODE_JSON = R"({"mcp": {"proj-oc": {"type": "local", "command": ["oc-tool"]}}})";

class Fixture {
public:
    Fixture() {
        // The folder marks an agent as installed, apart from its settings file. ".cursor" gets no
        // mcp.json, so Cursor CLI is listed among the agents without a user server, and ".amp" is
        // needed although Amp's settings lie in ".config/amp".
        for (const char* folder : {".claude", ".codex", ".gemini", ".config/opencode", ".factory", ".cursor",
                                   ".copilot", ".amp", ".qwen", ".kimi-code", ".pi/agent"})
            fs::create_directories(home / folder);
        put(home / ".claude.json", claude_json());
        put(home / ".codex/config.toml", CODEX_TOML);
        put(home / ".gemini/settings.json", GEMINI_JSON);
        put(home / ".config/opencode/opencode.jsonc", OPENCODE_JSONC);
        put(home / ".factory/mcp.json", DROID_JSON);
        put(home / ".copilot/mcp-config.json", COPILOT_JSON);
        put(home / ".config/amp/settings.json", AMP_JSON);
        // Unreadable as JSON, so Qwen Code has no server rows but stays in the agent list; adding
        // to it must report a problem and leave these bytes alone.
        put(home / ".qwen/settings.json", "{ not json");
        put(home / ".kimi-code/mcp.json", KIMI_JSON);
        put(home / ".pi/agent/mcp.json", PI_JSON);
        put(project / ".mcp.json", PROJECT_MCP_JSON);
        put(project / ".codex/config.toml", PROJECT_CODEX_TOML);
        put(project / ".cursor/mcp.json", PROJECT_CURSOR_JSON);
        put(project / ".gemini/settings.json", PROJECT_GEMINI_JSON);
        put(project / "opencode.json", PROJECT_OPENCODE_JSON);
    }

    // The project's local section is written under the folder with a trailing "/"; a second key
    // differs only in case, which on Linux is another folder.
    std::string claude_json() const {
        // dump() adds the quotes and escapes the path, so the key is valid JSON whatever
        // characters the temporary path has.
        return CLAUDE_JSON_HEAD + "    " + json(project.string() + "/").dump() +
               R"(: {"mcpServers": {"local-db": {"command": "db-server", "args": ["--password", "hunter2"], "disabled": true}}},
    )" + json(upper_project()).dump() +
               R"(: {"mcpServers": {"other-case": {"command": "x"}}}
  }
}
)";
    }
    std::string upper_project() const {
        std::string text = project.string();
        text.back() = 'J';  // ".../proj" → ".../proJ"
        return text;
    }

    // ASSERT_TRUE needs a function returning void and leaves only this one, so after a failed
    // write the caller still goes on.
    static void put(const fs::path& path, std::string_view bytes) {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(files::replace(path, bytes).has_value());
    }
    // A file that cannot be read gives "<missing>", which lets a test check with a plain
    // comparison that no backup was made.
    static std::string read(const fs::path& path) { return files::read_all(path).value_or("<missing>"); }

    // The environment a process sees: every variable the target table reads, pointed into the home.
    std::map<std::string, std::string> env() const {
        // Some variables name the agent's own folder (CODEX_HOME) and others the folder above it
        // (GEMINI_CLI_HOME). XDG_DATA_HOME points beside the home folder, where the fixture writes
        // nothing.
        return {{"HOME", home.string()},
                {"USERPROFILE", home.string()},
                {"XDG_CONFIG_HOME", (home / ".config").string()},
                {"XDG_DATA_HOME", (dir.path() / "data").string()},
                {"CODEX_HOME", (home / ".codex").string()},
                {"GEMINI_CLI_HOME", home.string()},
                {"KIMI_CODE_HOME", (home / ".kimi-code").string()},
                {"KIRO_HOME", home.string()},
                {"PI_CODING_AGENT_DIR", (home / ".pi/agent").string()}};
    }

    // Builds one inventory row; the target is passed as it must be shown, masks included, and the
    // words are cut from it.
    static json row(const std::string& agent, const std::string& agent_name, const std::string& name,
                    const std::string& scope, const std::string& transport, const std::string& target,
                    const fs::path& config, bool enabled = true, bool managed = false) {
        // The fixture's arguments hold no spaces: a command's words are its target's.
        json words = json::array();
        // Rows reached by URL keep the empty array made above, not null.
        if (transport == "stdio")
            for (std::size_t at = 0; at < target.size();) {
                // For the last word find() gives npos, which min() cuts to the text's size. With
                // "a b" the first round takes "a" and moves to 2, the second takes "b" and moves
                // to 4, past the size of 3, which ends the loop. An empty target gives no words.
                std::size_t end = std::min(target.find(' ', at), target.size());
                words.push_back(target.substr(at, end - at));
                at = end + 1;
            }
        // nlohmann::json sorts object keys, so comparing these rows says nothing about member
        // order; that needs a check on the text.
        return {{"agent", agent},
                {"agentName", agent_name},
                {"name", name},
                {"scope", scope},
                {"transport", transport},
                {"target", target},
                {"configPath", config.string()},
                {"enabled", enabled},
                {"managed", managed},
                {"words", words}};
    }

    // The whole answer of mcp_servers_list, without or with the project folder.
    json expected(bool with_project) const {
        // Row order counts, since JSON arrays compare by position: agents in a fixed order, then
        // user, local and project scope, then by name. That is why "docs" comes before "search"
        // although the Codex file has them the other way round.
        const std::string M = "\u2022\u2022\u2022\u2022";
        const fs::path claude = home / ".claude.json", codex = home / ".codex/config.toml";
        json servers = json::array();
        auto add = [&](json r) { servers.push_back(std::move(r)); };
        add(row("pi", "Pi", "pi-tool", "user", "stdio", "pi-mcp", home / ".pi/agent/mcp.json"));
        add(row("claude", "Claude Code", "github", "user", "stdio", "npx -y @scope/github-server", claude));
        add(row("claude", "Claude Code", "quillmark", "user", "stdio",
                "node /h/.local/share/app/plugins/mcp-bridge.cjs", claude, true, true));
        // The whole "alice:pw" becomes a single mask, while the host, the path and the name of the
        // query key stay readable.
        add(row("claude", "Claude Code", "remote", "user", "sse", "https://" + M + "@mcp.example.com/sse?api_key=" + M,
                claude));
        if (with_project) {
            add(row("claude", "Claude Code", "local-db", "local", "stdio", "db-server --password " + M, claude, false));
            add(row("claude", "Claude Code", "proj-tool", "project", "stdio", "./tool.sh API_KEY=" + M + " --verbose",
                    project / ".mcp.json"));
        }
        add(row("codex", "Codex", "docs", "user", "stdio", "npx -y docs-server --api-key " + M, codex));
        // The last path segment, ten letters and ten digits, is masked for its form alone; no name
        // near it marks it as secret.
        add(row("codex", "Codex", "search", "user", "http", "https://search.example/mcp/" + M, codex, false));
        if (with_project)
            add(row("codex", "Codex", "proj-codex", "project", "http", "http://localhost:8080/mcp",
                    project / ".codex/config.toml"));
        add(row("gemini", "Gemini CLI", "web", "user", "http", "https://web.example/mcp?token=" + M,
                home / ".gemini/settings.json"));
        // The entry says both "enabled": true and "disabled": true; the row must come out as
        // disabled.
        if (with_project)
            add(row("gemini", "Gemini CLI", "proj-gemini", "project", "http", "https://g.example/mcp",
                    project / ".gemini/settings.json", false));
        const fs::path opencode = home / ".config/opencode/opencode.jsonc";
        add(row("opencode", "opencode", "fs", "user", "stdio", "npx -y fs-server --root /tmp", opencode));
        add(row("opencode", "opencode", "off", "user", "http", "https://off.example/mcp", opencode, false));
        if (with_project)
            add(row("opencode", "opencode", "proj-oc", "project", "stdio", "oc-tool", project / "opencode.json"));
        add(row("droid", "Droid", "bom-server", "user", "stdio", "uvx bom-server", home / ".factory/mcp.json"));
        if (with_project)
            add(row("cursor", "Cursor CLI", "proj-cursor", "project", "sse", "https://c.example/mcp",
                    project / ".cursor/mcp.json"));
        add(row("copilot", "GitHub Copilot CLI", "gh", "user", "http", "https://api.example.com/mcp/",
                home / ".copilot/mcp-config.json"));
        add(row("amp", "Amp", "playwright", "user", "stdio",
                "npx @playwright/mcp@latest --header Authorization: Bearer " + M, home / ".config/amp/settings.json"));
        add(row("kimi", "Kimi Code", "odd", "user", "stdio", "", home / ".kimi-code/mcp.json"));
        add(row("kimi", "Kimi Code", "weird", "user", "stdio", "a b", home / ".kimi-code/mcp.json"));

        json agents = json::array();
        // These are the installed agents with the path of their user settings, whether that file
        // is there, as for most, or not, as for Cursor CLI. The list is the same with and without
        // a project.
        for (const auto& [id, name, config] : std::vector<std::tuple<std::string, std::string, fs::path>>{
                 {"pi", "Pi", home / ".pi/agent/mcp.json"},
                 {"claude", "Claude Code", claude},
                 {"codex", "Codex", codex},
                 {"gemini", "Gemini CLI", home / ".gemini/settings.json"},
                 {"opencode", "opencode", opencode},
                 {"droid", "Droid", home / ".factory/mcp.json"},
                 {"cursor", "Cursor CLI", home / ".cursor/mcp.json"},
                 {"copilot", "GitHub Copilot CLI", home / ".copilot/mcp-config.json"},
                 {"amp", "Amp", home / ".config/amp/settings.json"},
                 {"qwen", "Qwen Code", home / ".qwen/settings.json"},
                 {"kimi", "Kimi Code", home / ".kimi-code/mcp.json"}})
            agents.push_back({{"id", id}, {"name", name}, {"configPath", config.string()}});
        return {{"servers", servers}, {"agents", agents}};
    }

    // Must stay declared before home and project: members are initialised in declaration order,
    // and both are built from dir.path().
    testing_shell::TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path project = dir.path() / "work" / "proj";
};

}  // namespace mcp_fixture
