#pragma once
// Stopping every application MCP server before the process ends (a forced exit after a hang, and
// the start of every panic report). The application-automation subsystem registers its `end_all`
// at start-up; until it does, there are no such servers to stop.

namespace app_mcp_shutdown {

using EndAll = void (*)();

// Registers the function that stops every application MCP server; it must never block.
void set(EndAll end_all);
// Runs the registered function, if any.
void run();

}  // namespace app_mcp_shutdown
