#pragma once
// The thirteen coding agents whose MCP configuration the system reads and edits, in their fixed
// order (the order of every list built from them). Computed afresh on each call from the home folder
// and an environment lookup, so the agents' own overrides count. Reads only to choose pi's file and
// the ".json"/".jsonc" names; never creates anything.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/agent_integrations.hpp"

namespace plugins::agent_targets {

// The file's format and the shape of a server entry in it; the JSON ones carry a container key.
enum class TargetFormat { Json, TypedJson, Copilot, OpenCode, Toml };

struct Target {
    std::string id;
    std::string name;                                // display name
    std::vector<std::filesystem::path> detect_dirs;  // installed when one is a directory
    std::filesystem::path config_path;               // need not exist
    TargetFormat format;
    std::string container;  // the top-level member holding the servers ("amp.mcpServers" is one name); empty for TOML
};

using EnvLookup = agent_integrations::EnvLookup;

std::vector<Target> targets(const std::string& home, const EnvLookup& env);

// folder/stem.jsonc only when it exists and folder/stem.json does not; else folder/stem.json.
std::filesystem::path json_or_jsonc(const std::filesystem::path& folder, std::string_view stem);

// Whether one of the detection folders is an existing directory (a file of that name does not count).
bool installed(const Target& target);

}  // namespace plugins::agent_targets
