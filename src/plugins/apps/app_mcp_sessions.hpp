#pragma once
// One application MCP server per (terminal, application), started on first use in the terminal's
// project folder and ended with its terminal or the program. Each call of `session` first drops
// dead sessions and those of terminals that no longer exist. The registry's lock is held only for
// map work and brief liveness checks; servers are started and stopped outside it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "plugins/apps/app_mcp.hpp"
#include "plugins/apps/app_mcp_session.hpp"

namespace plugins::app_mcp_sessions {

// The live session of the pair when it runs the same server, else a new one after the MCP
// handshake (30 s). Of two threads starting the same pair at once, one session is kept.
app_mcp_io::Outcome<std::shared_ptr<app_mcp_session::Session>> session(const std::string& terminal,
                                                                       const std::string& app,
                                                                       const app_mcp::McpServer& server,
                                                                       const std::filesystem::path& folder);

// Stops the terminal's servers; others keep running.
void end_terminal(const std::string& terminal);

// Stops every server, unless another thread holds the registry's lock: the crash report and the
// hang watchdog must never wait.
void end_all();
// The same for a normal exit, waiting up to `wait` for the lock: a server leads its own process
// group, so one left behind would outlive the program.
void end_all_waiting(std::chrono::milliseconds wait);

// Tests only: the registry's lock, to show which exit form waits for it.
std::unique_lock<std::timed_mutex> hold_lock();

}  // namespace plugins::app_mcp_sessions
