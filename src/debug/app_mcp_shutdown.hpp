#pragma once
// Stopping every application MCP server before the process ends. The application-automation
// subsystem registers its two forms at start-up; until it does, there are no such servers to stop.
// The crash report and the hang watchdog use the form that never waits; the normal exits (the
// page's exit_app and the event loop's exit events) wait up to 2 s for the sessions' lock, since a
// server leads its own process group and would otherwise outlive the program.

#include <chrono>

namespace app_mcp_shutdown {

using EndAll = void (*)();
using EndAllWaiting = void (*)(std::chrono::milliseconds wait);

inline constexpr std::chrono::milliseconds EXIT_WAIT{2000};

// Registers the functions that stop every application MCP server.
void set(EndAll end_all, EndAllWaiting end_all_waiting);
// Runs the registered function that never blocks, if any.
void run();
// Runs the registered function that waits up to EXIT_WAIT for the lock, if any.
void run_on_exit();

}  // namespace app_mcp_shutdown
