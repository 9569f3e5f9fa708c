#pragma once
// Application windows shown in panes: this platform cannot embed other programs' windows, so
// opening and docking check their caller and arguments and answer why not, and the close
// hand-shake the page performs around the main window's close has nothing to prepare. Every
// command refuses windows other than "main".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command.hpp"
#include "plugins/apps/app_discovery.hpp"
#include "support/result.hpp"

namespace plugins::app_windows {

// The registry's applications whose own program was found apart from their MCP server: only those
// have a window to show.
Result<std::vector<app_discovery::App>> apps_list(app::CallingWindow window);

Result<void> app_window_open(app::CallingWindow window, std::string app_id);
// Refuses a dock id outside 1 to 128 bytes, a position beyond 100,000 either way and a size not
// above 0 or beyond 100,000 before answering that this platform cannot dock.
Result<void> app_window_dock(app::CallingWindow window, std::string hwnd, std::string dock_id, double x, double y,
                             double width, double height, bool visible, std::optional<bool> focus);
Result<void> app_window_release(app::CallingWindow window, std::string hwnd, std::string dock_id);

// The running processes started from that executable: both paths canonical and compared exactly
// (paths here are case-sensitive, so another program never matches).
std::vector<std::uint32_t> pids(const std::string& executable);

// Both answer null for window "main" and refuse every other window.
Result<void> app_window_prepare_close(app::CallingWindow window);
// A close that the page gave up names the step that failed in `reason`; it goes to standard error
// (control characters blanked, at most 2,000 bytes), whichever window asks.
Result<void> app_window_cancel_close(app::CallingWindow window, std::optional<std::string> reason);

}  // namespace plugins::app_windows
