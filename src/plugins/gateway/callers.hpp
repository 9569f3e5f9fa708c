#pragma once
// Which coding agent a process is: from its name, its executable's file name and, for a script run
// by Node.js, Bun or Deno, the script's name or the npm package it sits in. Pure: no process is read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plugins::callers {

// The 14 agent ids, in the order names are tried.
inline constexpr std::string_view AGENT_IDS[] = {"pi",     "claude",  "codex", "qwen", "gemini", "opencode", "droid",
                                                 "cursor", "copilot", "grok",  "amp",  "kimi",   "kiro",     "auggie"};

// Whether `name` denotes the agent: ASCII lower case, one ".exe" removed, then the id alone or the id
// followed by "-cli", "-code", "-agent", or a rest beginning "-x86" or "-aarch".
bool names_agent(std::string_view name, std::string_view agent);

// The display name of an agent id ("claude" -> "Claude Code"); none for any other text (ids are
// case-sensitive).
std::optional<std::string_view> agent_name(std::string_view id);

// The agent a client label names ("Claude-Code/2.1.3" -> "claude"): "pi" or "pi/…" is pi, else the
// first agent whose label word the lower-cased label contains.
std::optional<std::string> agent_of_label(std::string_view label);

// The agent a process is, from its name, its executable path and its arguments (program first).
std::optional<std::string> agent_of_process(std::string_view name, std::string_view exe,
                                            const std::vector<std::string>& args);

}  // namespace plugins::callers
