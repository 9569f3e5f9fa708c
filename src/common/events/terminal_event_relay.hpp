#pragma once
// The page-to-page relay: a window's page emits one of the terminal workspace's events to every
// window or to "main" only, and is answered only after the event has been emitted.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/shell.hpp"
#include "support/result.hpp"

namespace terminal_event_relay {

// Page command `emit_terminal_event` (runs in its task and waits for the main thread's emit).
Result<void> emit_terminal_event(app::AppHandle handle, std::string event, nlohmann::json payload,
                                 std::optional<std::string> target);

// "terminal-reattach", "terminal-detached-state", or "pty-kill-" followed by anything.
bool is_relayed_event(const std::string& event);

}  // namespace terminal_event_relay
