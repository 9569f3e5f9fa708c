#pragma once
// The MCP servers of every installed coding agent: listed for the page with their secrets masked,
// added to agents' user files and removed from any of three scopes. Never holds state: each call
// resolves the agent targets and reads the files again.
//
// Scopes: "user" (the agent's own file), "project" (a file inside the project folder the page
// passed), "local" (Claude Code's section for that project inside its user file).
//
// Reading never fails: a missing, unreadable or invalid file holds no servers, and an odd entry
// gives a row with what could be read. Every write goes through integration_config's writer, under
// its per-path lock from the read to the rename; comments and layout survive (mcp_edit).

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "integrations/agent_targets.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace plugins::mcp_servers {

using agent_targets::EnvLookup;
using agent_targets::TargetFormat;

// One server container in one configuration file; the file need not exist.
struct Source {
    std::filesystem::path path;
    std::vector<std::string> key_path;  // from the JSON root to the servers object; empty for TOML
    std::string agent;
    std::string agent_name;
    std::string scope;
    TargetFormat format;
};

struct McpServer {
    std::string agent;
    std::string agent_name;
    std::string name;
    std::string scope;
    std::string transport;  // "stdio", "http" or "sse"
    std::string target;     // the URL, or the command line, masked for display
    std::string config_path;
    bool enabled;
    bool managed;                    // this installation's own bridge entry
    std::vector<std::string> words;  // the command and its arguments, masked; empty for a URL
};
void to_json(nlohmann::ordered_json& out, const McpServer& server);

struct McpAgent {
    std::string id;
    std::string name;
    std::string config_path;
};
void to_json(nlohmann::ordered_json& out, const McpAgent& agent);

struct McpInventory {
    std::vector<McpServer> servers;
    std::vector<McpAgent> agents;  // the installed agents, in table order
};
void to_json(nlohmann::ordered_json& out, const McpInventory& inventory);

// The server to add, as the page sends it (an object, or an array of the five values in this order).
struct NewServer {
    std::string name;
    std::string transport;  // "http": reached by URL; anything else: a command
    std::string command;
    std::vector<std::string> args;
    std::string url;
};
void from_json(const nlohmann::json& value, NewServer& out);

// A refusal: ("all", message) for the whole request, else (agent display name, message).
using AddProblems = std::vector<std::pair<std::string, std::string>>;

// The key under which a project folder is compared with Claude Code's "projects": the text without
// trailing "/". Exact otherwise: case and backslashes are part of a Linux path.
std::string claude_project_key(std::string_view path);

std::vector<Source> sources(const std::string& home, const EnvLookup& env, const std::optional<std::string>& project);
McpServer describe(const std::string& name, const json::Value& entry, const Source& source);
McpInventory inventory(const std::string& home, const EnvLookup& env, const std::optional<std::string>& project);

AddProblems add(const std::string& home, const EnvLookup& env, const std::vector<std::string>& agents,
                const NewServer& server);
Result<void> remove(const std::string& home, const EnvLookup& env, const std::optional<std::string>& project,
                    const std::string& agent, const std::string& scope, const std::string& name);

}  // namespace plugins::mcp_servers
