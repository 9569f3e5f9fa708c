#pragma once
// The event bridge: any thread hands an event (or work needing the application handle) to the main
// thread, which emits it. Posting never blocks and never waits for the emit; tasks posted from one
// thread run in the order posted. Payloads are moved into the task and become JSON on the main thread.
//
// Before set-up (MAIN_APP_SET false) a task carries a copy of the caller's handle; afterwards it takes
// the handle from the main thread's MAIN_APP slot.

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/shell.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/runtime.hpp"

namespace emit_safe {

// Set by start-up right after init_main_app; never set back.
inline std::atomic<bool> MAIN_APP_SET{false};

// Keeps `handle` in the calling (main) thread's slot.
void init_main_app(app::AppHandle handle);

namespace detail {
std::optional<app::AppHandle> handle_for_task(const std::optional<app::AppHandle>& carried);
inline std::optional<app::AppHandle> carry(app::AppHandle handle) {
    if (MAIN_APP_SET.load(std::memory_order_acquire)) return std::nullopt;
    return handle;
}
void report_main_unreachable(std::string_view event, std::string_view error);
}  // namespace detail

// Emits to every window and webview; never reports a failure.
template <typename Payload>
void emit_bg(app::AppHandle handle, std::string_view event, Payload payload) {
    (void)runtime::post_main(
        [carried = detail::carry(handle), event = std::string(event), payload = std::move(payload)] {
            auto target = detail::handle_for_task(carried);
            if (!target) return;
            (void)target->shell->emit_all(event, json::text(payload));
        });
}

// Emits to window "main" only; fails with the runtime's text when the task cannot be posted.
template <typename Payload>
Result<void> emit_to_main(app::AppHandle handle, std::string_view event, Payload payload) {
    return runtime::post_main(
        [carried = detail::carry(handle), event = std::string(event), payload = std::move(payload)] {
            auto target = detail::handle_for_task(carried);
            if (!target) return;
            auto emitted = target->shell->emit_to("main", event, json::text(payload));
            if (!emitted) detail::report_main_unreachable(event, emitted.error());
        });
}

// Runs `work` on the main thread with the application handle.
Result<void> on_main_app(app::AppHandle handle, std::function<void(app::AppHandle)> work);

}  // namespace emit_safe
