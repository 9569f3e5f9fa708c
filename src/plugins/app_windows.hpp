#pragma once
// Application windows shown in panes: this platform cannot embed other programs' windows, so the
// close hand-shake the page performs around the main window's close has nothing to prepare.

#include <optional>
#include <string>

#include "core/command.hpp"
#include "support/result.hpp"

namespace plugins::app_windows {

// Both answer null for window "main" and refuse every other window.
Result<void> app_window_prepare_close(app::CallingWindow window);
// A close that the page gave up names the step that failed in `reason`; it goes to standard error
// (control characters blanked, at most 2,000 bytes), whichever window asks.
Result<void> app_window_cancel_close(app::CallingWindow window, std::optional<std::string> reason);

}  // namespace plugins::app_windows
