#include "app/subsystem_hooks.hpp"

#include <mutex>

#include "terminal/hooks.hpp"
#include "testing/test_output.hpp"

namespace app_hooks {

void register_all() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Each subsystem that fills a hook of another adds its registration here.
        pty::hooks::update([](pty::hooks::Hooks& h) { h.test_output = pty::test_output::create; });
    });
}

}  // namespace app_hooks
