#pragma once
// Background mode: instead of closing, the main window's page can ask to minimize every window of
// the application. The labels that were minimized are remembered, and the hang watchdog pauses
// because a minimized page stops sending heartbeats and pongs.
//
// States: foreground (active false, hidden empty) -> background: app_background_enter from "main".
// background -> foreground: returned() (window "main" gains the focus), reveal() (a later launch),
// or a failed minimize inside app_background_enter.

#include "core/command.hpp"
#include "support/result.hpp"

namespace app_background {

// Page command `app_background_enter` (main window only).
Result<void> app_background_enter(app::AppHandle handle, app::CallingWindow window);

// Leaves background mode if it is active: shows the windows it minimized again and resumes the
// watchdog with a fresh grace period. Any thread; window work happens on the main thread.
void returned(app::AppHandle handle);

// returned(), then brings window "main" to the front whether or not background mode was active.
void reveal(app::AppHandle handle);

}  // namespace app_background
