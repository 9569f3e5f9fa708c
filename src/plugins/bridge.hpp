#pragma once
// The bridge between the coding agents and the plugin gateway. For now only the environment lookup
// that the agent target table is computed with; the gateway's script and registration come later.

#include <filesystem>
#include <optional>

namespace plugins::bridge {

// The process environment's value of `name` as a path when it is set (empty values included).
std::optional<std::filesystem::path> env(const char* name);

}  // namespace plugins::bridge
