#pragma once
// The bridge between the coding agents and the plugin gateway: the private writer of every file in
// the plugins folder and the bridge script's path as the agents' entries name it. Starting the
// gateway and registering the bridge in the agents are in commands/plugin_commands.hpp.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace plugins::bridge {

inline constexpr std::string_view SCRIPT_NAME = "mcp-bridge.cjs";

// The process environment's value of `name` as a path when it is set (empty values included).
std::optional<std::filesystem::path> env(const char* name);

// The user's home folder as the terminals resolve it: USERPROFILE, else HOME (each when valid
// UTF-8), else "C:\". The terminal subsystem looks into plugins, so plugins cannot ask it.
std::string home_dir();

// Writes a file of the plugins folder: missing parents created 0700, the bytes into the sibling
// whose last extension is "tmp" ("settings.json": "settings.tmp"), then renamed over the path. The
// sibling is opened without following a link, truncated, set to 0600 whatever mode a left-over one
// had, and synced before the rename, so only this user reads the bytes and a crash leaves the old
// file or the new one. A failed step keeps the target as it was (the sibling may stay). Errors:
// "missing parent", else the system's message of the failed step.
Result<void> write_private(const std::filesystem::path& path, std::string_view bytes);

// The bridge script's path in `plugins_dir`, as text (bytes that are not UTF-8 become U+FFFD).
// Backslashes stay: on Linux they belong to a file name, and "/" in their place names another file.
std::string bridge_path(const std::filesystem::path& plugins_dir);

}  // namespace plugins::bridge
