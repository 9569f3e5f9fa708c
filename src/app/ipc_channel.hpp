#pragma once
// The command channel's native gate. The page calls commands with
// fetch("ipc://localhost/<name>", {method: "POST", body}); the engine sets the Origin header and
// page script cannot forge it, but custom schemes get no CORS preflight, so the gate is ours: only a
// POST whose Origin is exactly the page's own runs anything. Everything else is answered with the
// refusal its caller would get from the command handler or the permission set, and runs nothing.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.hpp"

namespace ipc_channel {

struct Refusal {
    int status;
    std::string sentence;
};

// The refusal for a request that must run nothing, or nothing when it may run.
std::optional<Refusal> refusal(std::string_view method, std::optional<std::string_view> origin, std::string_view name);

// The command name from the request path ("/plugin%3Aevent%7Clisten" -> "plugin:event|listen").
// Nothing when the path is not one percent-decoded segment after "/".
std::optional<std::string> command_name(std::string_view path);

// Runs `run` on the call from the engine's callback, where no exception may pass. A call that
// throws is answered with the failure text (the page's fetch would otherwise wait for ever); the
// call's sink is reached once, so a handler that answered before it threw is not answered twice.
void run_guarded(app::CommandCall& call, const std::function<void(app::CommandCall&)>& run);

}  // namespace ipc_channel
