#pragma once
// This installation's bridge entry "quillmark" in the coding agents' MCP configuration: reading it,
// deciding whether it is ours and switched on, writing it where it is missing and completing it
// with an agent's defaults. Every change is a text splice (comments and layout survive) written
// through integration_config's writer (no write when unchanged, one-time backup, rename).
//
// Ownership: the entry's first argument, element 0 of a non-empty "args" array, else element 1 of a
// "command" array of at least two (opencode's shape), equals the bridge script path byte for byte;
// a non-string element 0 of "args" makes it foreign. Switched off: "enabled": false,
// "disabled": true or "exposure": "hidden" on an owned entry. Foreign and switched-off entries are
// reported and never rewritten.
//
// No lock of its own: each operation reads, edits in memory and writes back by a rename, holding
// integration_config::lock_path for the file meanwhile. Callers run these on blocking workers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/agent_targets.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace plugins::agents {

using agent_targets::EnvLookup;
using agent_targets::Target;
using agent_targets::TargetFormat;

// One installed agent as the plugins page shows it (members in this order).
struct AgentRegistration {
    std::string id;
    std::string name;
    std::string config_path;  // non-UTF-8 bytes replaced by U+FFFD
    bool registered = false;
    std::optional<std::string> error;
    std::optional<std::int64_t> last_seen;  // filled by the plugin state from the gateway's activity
    std::optional<json::Ordered> activity;  // the client activity record, filled by the plugin state
};
void to_json(json::Ordered& out, const AgentRegistration& registration);

// "node" when a program of that name is on PATH; else bun's full path when bun is; else none.
// PATH only: the runtime must be one the agents themselves will find when they start the bridge.
std::optional<std::string> runtime();

// The file as UTF-8 text; "" when it does not exist; otherwise the system's or reader's message.
Result<std::string> read(const std::filesystem::path& path);

// The "quillmark" entry of the file's text (leading byte order marks skipped), none when absent.
// `container` is the JSON formats' server-list member; TOML uses table mcp_servers. Errors: the
// reader's message (without echo), "config must be an object", "{container} must be an object".
Result<std::optional<json::Value>> registration_entry(TargetFormat format, std::string_view container,
                                                      std::string_view text);

// Whether the entry is this installation's (switched off or not), by its first argument.
bool owned(const json::Value& entry, std::string_view bridge_path);

// Whether the entry is ours and switched on: true, false when absent, or why it cannot be ours.
Result<bool> registered(TargetFormat format, std::string_view container, std::string_view text,
                        std::string_view bridge_path);
// The same judgement for an entry already read.
Result<bool> entry_registered(const json::Value& entry, std::string_view bridge_path);

// Pi's defaults for the entry (they depend on the name of its file); none for every other agent.
std::optional<json::Value> visibility_defaults(const Target& target);

// Writes the entry for `command` and `args` (args[0] is the bridge path) unless it is already
// there, or adds the defaults the existing one lacks; a foreign or switched-off entry fails with
// its sentence and is left as it is. Creates the file and its folders when missing.
Result<void> register_one(const std::filesystem::path& path, TargetFormat format, std::string_view container,
                          std::string_view command, const std::vector<std::string>& args,
                          const std::optional<json::Value>& defaults);

AgentRegistration report(const Target& target, bool registered, std::optional<std::string> error);

// One registration per installed target, in table order; reads only. An agent not registered
// whose file the writer would refuse carries the writer's refusal as its error.
std::vector<AgentRegistration> status(const std::vector<Target>& targets, std::string_view bridge_path);

// register_one for every installed target, in table order; one agent's failure is its "error" and
// never stops the others. (`register` itself is a C++ keyword.)
std::vector<AgentRegistration> register_agents(const std::string& home, const EnvLookup& env, std::string_view command,
                                               std::string_view bridge_path);

}  // namespace plugins::agents
