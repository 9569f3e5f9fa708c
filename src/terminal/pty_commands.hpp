#pragma once
// The page's terminal commands. Each runs on the blocking pool; work on one terminal holds its slot,
// so commands on one terminal are serialised and different terminals proceed side by side.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/shell.hpp"
#include "support/result.hpp"

namespace pty::commands {

struct PtyEnsured {
    bool permissions_off = false;
};
void to_json(nlohmann::ordered_json& out, const PtyEnsured& value);

Result<PtyEnsured> pty_ensure(app::AppHandle app, std::string session_id, std::string shell,
                              std::vector<std::string> args, std::optional<std::string> cwd,
                              std::vector<std::pair<std::string, std::string>> env, std::optional<bool> parse_jsonl,
                              std::optional<bool> kill_on_agent_end);
// Flow control of the pane that shows a terminal: `attached` true when the pane attaches, false when it
// lets go (either restarts the count); `bytes` is output the pane has parsed since its last call.
struct PtyAcked {
    bool ended = true;     // the terminal's output has ended (no session counts as ended)
    bool running = false;  // ended, but a process of the terminal's session still ran then
};
void to_json(nlohmann::ordered_json& out, const PtyAcked& value);
PtyAcked pty_ack(std::string session_id, std::uint64_t bytes, std::optional<bool> attached);

Result<void> pty_write(std::string session_id, std::string data);
Result<void> pty_resize(std::string session_id, std::uint16_t cols, std::uint16_t rows);
void pty_kill(std::string session_id);
Result<void> agent_steer(std::string session_id, std::string instruction, std::optional<std::string> mode);
// {"data", "historical", "size"} or null.
nlohmann::ordered_json pty_replay(std::string session_id);
// The terminal's current test update, or null.
nlohmann::ordered_json pty_test_run(std::string session_id);
std::uint64_t pty_busy_count();
// The ids of the terminals pty_busy_count counts, so that the page can name them.
std::vector<std::string> pty_busy_terminals();
Result<void> pty_snapshot_sessions(app::AppHandle app);

}  // namespace pty::commands
