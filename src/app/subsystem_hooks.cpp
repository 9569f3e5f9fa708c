#include "app/subsystem_hooks.hpp"

#include <mutex>

#include "app/cli/command_link.hpp"
#include "terminal/hooks.hpp"

namespace app_hooks {

void register_all() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Each subsystem that fills a hook of another adds its registration here.
        pty::hooks::update([](pty::hooks::Hooks& hooks) { hooks.path_with_command = launch_requests::path_with_command; });
    });
}

}  // namespace app_hooks
