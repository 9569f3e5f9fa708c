#pragma once
// The plugins page's commands that change the plugin set and connect the coding agents, the page's
// state command, the two entry points other parts call (init at start-up and gateway_origin), and
// the bridge's steps that start the gateway and register the bridge in the agents.
// The commands run on the blocking pool and answer the page's whole state (plugin_state.hpp); a
// request that cannot be carried out fails with its sentence instead, and what concerns the state
// shown (a sign-in, the bridge's activation) goes into its "error".

#include <filesystem>
#include <string>

#include "core/shell.hpp"
#include "plugins/commands/plugin_state.hpp"
#include "support/result.hpp"

namespace plugins {

Result<PluginsState> plugins_state(app::AppHandle app);

// In this order: the id must be in the catalog ("Unknown plugin", also when disabling); enabling a
// local application needs it installed and connected, and any plugin needs connected agents; an
// "oauth" plugin signs in when enabled without a stored sign-in (a cancelled sign-in answers the
// state unchanged, another failure with its text) and forgets it when disabled, and its gateway
// connections start afresh; the setting is saved; enabling then activates the bridge, whose
// failure is the answer's "error" while the plugin stays enabled.
Result<PluginsState> plugins_set_enabled(app::AppHandle app, std::string id, bool enabled);

// Needs node or bun; starts the gateway and writes its script, sets the connected flag, then
// registers the bridge in the installed agents (its failure is the answer's "error").
Result<PluginsState> plugins_connect_agents(app::AppHandle app);

// User-added MCP clients. Adding refuses a coding agent's own file ("already managed for {name}");
// connecting starts the gateway and writes the bridge script first.
Result<PluginsState> plugins_add_client(app::AppHandle app, std::string name, std::string config_path,
                                        std::string format);
Result<PluginsState> plugins_set_client_connected(app::AppHandle app, std::string id, bool enabled);
Result<PluginsState> plugins_remove_client(app::AppHandle app, std::string id);

// Start-up: returns at once; a thread of its own starts the gateway when a plugin is enabled or
// agent file access is wanted, and reports a failure as one line "[plugins] {}".
void init(app::AppHandle app);

// The gateway's URL (http://127.0.0.1:{port}), starting the gateway when needed.
Result<std::string> gateway_origin(app::AppHandle app);

}  // namespace plugins

namespace plugins::bridge {

// Starts the gateway (or takes the running one), then writes the bridge script unless the file
// already holds it byte for byte.
Result<void> serve(app::AppHandle app, const std::filesystem::path& plugins_dir);

// Starts the gateway (serve), then registers the bridge in every installed coding agent with the
// runtime as command. Fails only with serve's text, "Connect plugins to your agents first" when the
// agents are not connected, or "Plugins need Node.js or Bun to connect agents"; the agents' own
// outcomes are not returned.
Result<void> activate(app::AppHandle app, const std::filesystem::path& plugins_dir);

}  // namespace plugins::bridge
