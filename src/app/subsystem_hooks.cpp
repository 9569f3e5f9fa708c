#include "app/subsystem_hooks.hpp"

#include <mutex>

#include "terminal/hooks.hpp"
#include "terminal/jsonl.hpp"
#include "terminal/pane_snapshot.hpp"

namespace app_hooks {

void register_all() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Each subsystem that fills a hook of another adds its registration here.
        pty::hooks::update([](pty::hooks::Hooks& h) {
            h.jsonl_decoder = pty::jsonl::make_decoder;
            h.busy_panes = session_report::snapshot::busy_panes;
            h.snapshot_capture = [](app::AppHandle, const pty::hooks::PaneList& panes) {
                return session_report::snapshot::capture(panes);
            };
        });
    });
}

}  // namespace app_hooks
