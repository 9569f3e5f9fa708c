#pragma once
// Test helpers around the GLib default context, which plays the main thread's loop.

#include <glib.h>

#include <chrono>
#include <functional>

namespace testing_shell {

// Iterates the default main context until `done` holds or the timeout passes; returns `done()`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE), g_usleep(200);
    return done();
}

// Iterates for a while so that queued tasks run.
inline void pump_for(std::chrono::milliseconds duration) {
    pump_until([] { return false; }, duration);
}

}  // namespace testing_shell
