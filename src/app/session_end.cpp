/*
 * Ends the program once, by signal or by call: a timer bounds the wait, then the windows are told.
 */
#include "app/session_end.hpp"

#include <glib-unix.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "support/runtime.hpp"

namespace session_end {
namespace {

std::atomic<bool> s_ending{false};

gboolean on_signal(gpointer data) {
    std::fprintf(stderr, "[session] the session ends: saving and closing every window\n");
    begin(app::AppHandle{static_cast<app::Shell*>(data)});
    // Keeps the handler installed, so a repeated signal lands here and not on the default action,
    // which would kill the program mid-save.
    return G_SOURCE_CONTINUE;
}

}  // namespace

void install(app::AppHandle app) {
    for (int sig : {SIGTERM, SIGHUP}) g_unix_signal_add(sig, on_signal, app.shell);
}

void begin(app::AppHandle app) {
    // A null handle returns before the flag is set, so a later valid call can still begin.
    if (!app || s_ending.exchange(true)) return;
    (void)runtime::after_ms(BOUND_MS, [app] {
        std::fprintf(stderr, "[session] windows still open after %u ms; ending now\n", BOUND_MS);
        app.shell->exit(0);
    });
    (void)app.shell->emit_all(EVENT, "null");
}

bool ending() { return s_ending.load(); }

}  // namespace session_end
