/*
 * Works out what runs under a terminal's child process, then writes or checks that terminal's
 * restore report to match. process_tree turns one reading of the process list into a map of
 * flagged entries. pane_state starts at each candidate process in that map and climbs parent links
 * until it meets the terminal's pid. busy_panes counts the answers other than idle, while capture
 * acts on them terminal by terminal. The map lives for one call; the reports on disk are what
 * lasts.
 */
#include "terminal/pane_snapshot.hpp"

#include <algorithm>

#include "plugins/gateway/callers.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/process_list.hpp"
#include "terminal/session_report.hpp"

namespace session_report::snapshot {
namespace {

// Ends a climb even if parent links form a loop, which equal start times would let through
// parent_of.
constexpr int MAX_PARENT_LINKS = 32;

constexpr std::string_view SHELL_NAMES[] = {"sh",   "cmd",  "zsh",     "env",        "pwsh",       "bash",
                                            "dash", "fish", "conhost", "powershell", "openconsole"};

bool is_shell_name(std::string_view name) {
    std::string lowered(name);
    for (auto& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    // Works on the lowered text, so "PWSH.EXE" becomes "pwsh.exe" and then "pwsh".
    if (lowered.ends_with(".exe")) lowered.resize(lowered.size() - 4);
    return std::find(std::begin(SHELL_NAMES), std::end(SHELL_NAMES), lowered) != std::end(SHELL_NAMES);
}

bool known_agent(const std::string& agent) { return session_resume::resume_agent(agent) != nullptr; }

// One step up from `child`: the parent, unless the link is missing, leaves the map, goes to a
// process that started later (a reused id) or to one that is an agent itself.
const Process* parent_of(const Process& child, const ProcessMap& map, std::uint32_t& parent_pid) {
    if (!child.parent) return nullptr;
    auto it = map.find(*child.parent);
    if (it == map.end() || it->second.start_time > child.start_time || it->second.agent) return nullptr;
    parent_pid = it->first;
    return &it->second;
}

// An agent that resume_agent does not know counts as a busy program, so capture never demands a
// session reference from it.
PaneState agent_state(const std::string& agent) {
    if (known_agent(agent)) return {PaneState::Kind::Agent, agent};
    return {PaneState::Kind::Busy, {}};
}

std::string save_error(const std::string& session_id, const std::string& why) {
    return "Could not save terminal " + session_id + ": " + why;
}

}  // namespace

bool headless(const std::optional<std::string>& agent, const std::vector<std::string>& args) {
    if (!agent || !known_agent(*agent)) return false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "-p" || arg == "--print" || arg == "--prompt" || arg.starts_with("--print=") ||
            arg.starts_with("--prompt=") || arg == "--mode=rpc" || arg == "--mode=json")
            return true;
        // The bound check passes over a trailing "--mode" that has no value.
        if (arg == "--mode" && i + 1 < args.size() && (args[i + 1] == "json" || args[i + 1] == "rpc")) return true;
        if (*agent == "codex" && arg == "exec") return true;
    }
    return false;
}

ProcessMap process_tree() {
    ProcessMap map;
    for (auto& p : process_list::read_all()) {
        Process entry{p.parent, p.start_time, plugins::callers::agent_of_process(p.name, p.exe, p.args), p.gone, false};
        // A gone process is flagged headless so that no walk starts from it, yet it stays in the
        // map and can still link a descendant to its terminal.
        entry.headless = p.gone || headless(entry.agent, p.args);
        // Agents are excluded even when headless, so a shell running just a one-prompt agent is
        // idle.
        entry.busy_candidate = !entry.agent && !is_shell_name(p.name);
        map.emplace(p.pid, std::move(entry));
    }
    return map;
}

PaneState pane_state(std::uint32_t pid, const ProcessMap& map) {
    if (map.empty()) return {};
    auto self = map.find(pid);
    if (self != map.end() && self->second.agent && !self->second.headless) return agent_state(*self->second.agent);
    if (self != map.end() && !self->second.agent) {
        // With shell 10, script 20 and agent 30, the walk from 30 meets 20, then 10, and answers
        // with 30's agent. An agent started directly by another agent stops at once, because
        // parent_of refuses agent parents, so the outer one names the pane.
        for (const auto& [candidate_pid, candidate] : map) {
            if (!candidate.agent || candidate.headless) continue;
            const Process* current = &candidate;
            std::uint32_t current_pid = candidate_pid;
            for (int link = 0; link < MAX_PARENT_LINKS && current; ++link) {
                current = parent_of(*current, map, current_pid);
                if (current && current_pid == pid) return agent_state(*candidate.agent);
            }
        }
    }
    // Reached only when no interactive agent was found, so an agent outranks other programs.
    for (const auto& [candidate_pid, candidate] : map) {
        if (!candidate.busy_candidate || candidate.headless) continue;
        const Process* current = &candidate;
        std::uint32_t current_pid = candidate_pid;
        for (int compared = 0; compared < MAX_PARENT_LINKS && current; ++compared) {
            // Compared before climbing, so the terminal's own process counts when it is not a
            // shell; 32 comparisons cover 31 links.
            if (current_pid == pid) return {PaneState::Kind::Busy, {}};
            current = parent_of(*current, map, current_pid);
        }
    }
    return {};
}

std::uint64_t busy_panes(const std::vector<std::uint32_t>& pids) {
    if (pids.empty()) return 0;
    ProcessMap map = process_tree();
    return static_cast<std::uint64_t>(std::count_if(pids.begin(), pids.end(), [&](std::uint32_t pid) {
        return map.contains(pid) && pane_state(pid, map).kind != PaneState::Kind::Idle;
    }));
}

Result<void> capture(const pty::hooks::PaneList& panes) {
    if (panes.empty()) return {};
    ProcessMap map = process_tree();
    for (const auto& [session_id, pid] : panes) {
        PaneState state;
        if (pid) {
            // Taking an absent pid for idle would overwrite a report that may be an agent's.
            if (!map.contains(*pid)) return fail("Could not inspect terminal " + session_id + "; keeping it open");
            state = pane_state(*pid, map);
        }
        auto path = TRY(report_path(session_id));
        if (state.kind == PaneState::Kind::Agent) {
            auto read = read_report(path);
            if (!read) return fail(save_error(session_id, read.error()));
            const auto& report = *read;
            // The agent's report must exist, name the same agent and hold a valid id; it is then
            // left untouched.
            if (!report || report->agent != state.agent || !valid_session_id(report->id))
                return fail(save_error(
                    session_id, "The open " + state.agent + " session has not reported its restore reference yet"));
            continue;
        }
        std::optional<std::string> cwd;
        // Carries the old directory into the replacement; a missing or unreadable report gives a
        // null cwd.
        if (auto old = read_report(path); old && *old) cwd = (*old)->cwd;
        const char* word = state.kind == PaneState::Kind::Idle ? "shell" : "unreported";
        json::Ordered report{{"agent", word}, {"cwd", json::or_null(cwd)}, {"id", word}};
        auto temp = path;
        temp.replace_extension("snapshot.tmp");
        // Reports already written for earlier terminals stay when this one fails.
        if (auto written = files::replace(path, json::text(report), {temp, files::Perms::Private, false}); !written)
            return fail(save_error(session_id, written.error()));
    }
    return {};
}

}  // namespace session_report::snapshot
