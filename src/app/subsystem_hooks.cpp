#include "app/subsystem_hooks.hpp"

#include <mutex>

#include "integrations/agent_integrations.hpp"
#include "integrations/claude_statusline.hpp"
#include "terminal/hooks.hpp"
#include "testing/test_output.hpp"

namespace app_hooks {

void register_all() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Each subsystem that fills a hook of another adds its registration here.
        pty::hooks::update([](pty::hooks::Hooks& hooks) {
            hooks.test_output = pty::test_output::create;
            hooks.install_integrations = [] {
                agent_integrations::install_once();
                claude_statusline::install_once();
            };
        });
    });
}

}  // namespace app_hooks
