/*
 * Chooses the application handle for work queued to the main thread: the one carried in the task
 * if set, otherwise the main thread's own slot. The choice is made when the task runs, not when it
 * is posted.
 */
#include "common/events/emit_safe.hpp"

namespace emit_safe {
namespace {
// Every thread has its own slot, so init_main_app must run on the thread that later runs the
// tasks.
thread_local std::optional<app::AppHandle> MAIN_APP;
}

void init_main_app(app::AppHandle handle) { MAIN_APP = handle; }

namespace detail {

std::optional<app::AppHandle> handle_for_task(const std::optional<app::AppHandle>& carried) {
    if (carried && *carried) return carried;
    if (MAIN_APP && *MAIN_APP) return MAIN_APP;
    std::fputs("[events] no main-thread app handle; a queued emit was dropped\n", stderr);
    return std::nullopt;
}

void report_main_unreachable(std::string_view event, std::string_view error) {
    std::fprintf(stderr, "[events] %.*s could not reach the main window: %.*s\n", int(event.size()), event.data(),
                 int(error.size()), error.data());
}

}  // namespace detail

Result<void> on_main_app(app::AppHandle handle, std::function<void(app::AppHandle)> work) {
    return runtime::post_main([carried = detail::carry(handle), work = std::move(work)] {
        if (auto target = detail::handle_for_task(carried)) work(*target);
    });
}

}  // namespace emit_safe
