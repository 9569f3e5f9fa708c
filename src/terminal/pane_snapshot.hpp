#pragma once
// The pane snapshot: what each terminal runs, from the process tree under its child: an agent, some
// other program (busy), or nothing but a shell (idle). Closing the main window makes sure every
// terminal leaves a report it can be restored from: an agent's own hook must have written a valid
// one; idle and busy terminals get a "shell" or "unreported" report written here. The process list
// is read once per call; each walk follows at most 32 parent links.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/result.hpp"
#include "terminal/hooks.hpp"

namespace session_report::snapshot {

struct Process {
    std::optional<std::uint32_t> parent;
    std::uint64_t start_time = 0;
    std::optional<std::string> agent;
    bool headless = false;
    bool busy_candidate = false;
};
using ProcessMap = std::unordered_map<std::uint32_t, Process>;

ProcessMap process_tree();
// A known agent started for one prompt or as a server (-p, --print, --mode json, codex exec ...).
bool headless(const std::optional<std::string>& agent, const std::vector<std::string>& args);

struct PaneState {
    enum class Kind : unsigned char { Agent, Idle, Busy } kind = Kind::Idle;
    std::string agent;  // for Agent
};
PaneState pane_state(std::uint32_t pid, const ProcessMap& map);

// How many of the terminals' children run an agent or a program.
std::uint64_t busy_panes(const std::vector<std::uint32_t>& pids);
// Writes the reports of the terminals, in order; the first failure ends it and is its answer.
Result<void> capture(const pty::hooks::PaneList& panes);

}  // namespace session_report::snapshot
