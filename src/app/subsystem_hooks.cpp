#include "app/subsystem_hooks.hpp"

#include <mutex>

namespace app_hooks {

void register_all() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Each subsystem that fills a hook of another adds its registration here.
    });
}

}  // namespace app_hooks
