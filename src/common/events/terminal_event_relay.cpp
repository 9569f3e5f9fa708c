/*
 * Accepts a fixed family of terminal events, posts the emit to the main thread and blocks the
 * caller until its result comes back through a promise. It must therefore be called off the main
 * thread, which would otherwise wait for itself.
 */
#include "common/events/terminal_event_relay.hpp"

#include <future>

#include "support/json.hpp"
#include "support/runtime.hpp"

namespace terminal_event_relay {
namespace {

constexpr std::string_view MAIN = "main";

Result<void> deliver(app::AppHandle handle, const std::string& event, const std::string& payload, bool to_main) {
    if (!handle) return fail("main window is closed");
    if (!to_main) return handle.shell->emit_all(event, payload);
    if (!handle.shell->has_webview(MAIN)) return fail("main window is closed");
    return handle.shell->emit_to(MAIN, event, payload);
}

}  // namespace

bool is_relayed_event(const std::string& event) {
    return event == "terminal-reattach" || event == "terminal-detached-state" || event.starts_with("pty-kill-");
}

Result<void> emit_terminal_event(app::AppHandle handle, std::string event, nlohmann::json payload,
                                 std::optional<std::string> target) {
    if (!is_relayed_event(event)) return fail("unsupported terminal event");
    // After this check a present target can only be "main", so has_value() alone picks the route
    // below; an absent one means every window.
    if (target && *target != MAIN) return fail("unsupported terminal event target");

    // One-shot result channel: a delivery dropped unrun breaks the promise.
    std::promise<Result<void>> channel;
    // Taken before the promise is moved into the task, since the moved-from promise no longer has
    // a shared state.
    std::future<Result<void>> result = channel.get_future();
    TRY(runtime::post_main(
        [handle, event = std::move(event), text = json::text(payload), to_main = target.has_value(),
         channel = std::move(channel)]() mutable { channel.set_value(deliver(handle, event, text, to_main)); }));
    try {
        return result.get();
    } catch (const std::future_error&) {
        return fail("terminal event delivery stopped");
    }
}

}  // namespace terminal_event_relay
