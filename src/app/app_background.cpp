/*
 * Minimizes the application's windows on request and later brings back exactly those it minimized.
 * `app_background_enter` marks the mode active, pauses the watchdog and records each label as its
 * window goes down. `returned` and `reveal` move to the main thread, take the recorded labels and
 * undo this. The shared `State` is locked only for short field changes, so shell calls run without
 * the mutex.
 */
#include "app/app_background.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "debug/watchdog.hpp"
#include "support/runtime.hpp"

namespace app_background {
namespace {

constexpr const char* MAIN = "main";

struct State {
    std::mutex mutex;                 // held only to change the fields, never while a window is asked or changed
    std::vector<std::string> hidden;  // minimized by background mode, in order, each once
    bool active = false;
};

State& state() {
    static State s;
    return s;
}

// A second enter during background mode can minimize a window that is already recorded, so the
// label is looked up before it is added.
void remember(const std::string& label) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (std::find(s.hidden.begin(), s.hidden.end(), label) == s.hidden.end()) s.hidden.push_back(label);
}

bool window_exists(app::Shell& shell, const std::string& label) {
    auto labels = shell.window_labels();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

void returned_on_main(app::AppHandle handle) {
    std::vector<std::string> hidden;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // Makes a repeated return harmless: the first call clears `active` and takes the labels,
        // and a later one leaves here without touching windows or the watchdog.
        if (!s.active) return;
        s.active = false;
        // Empties the shared list and keeps the labels locally, so the windows can be shown after
        // the lock is released.
        hidden.swap(s.hidden);
    }
    if (handle) {
        for (const auto& label : hidden) {
            if (!window_exists(*handle.shell, label)) continue;  // closed while in background
            (void)handle.shell->window_show(label);
            (void)handle.shell->window_unminimize(label);
        }
    }
    // The grace comes before the pause is lifted; otherwise the watchdog could resume while the
    // page's last sign of life is still an old one.
    watchdog::grant_grace();
    watchdog::PAUSED = false;
}

void reveal_on_main(app::AppHandle handle) {
    returned_on_main(handle);
    if (!handle || !window_exists(*handle.shell, MAIN)) return;
    (void)handle.shell->window_show(MAIN);
    (void)handle.shell->window_unminimize(MAIN);
    (void)handle.shell->window_focus(MAIN);
}

// The shell's window operations belong to the main thread; callers on other threads hand over.
template <void (*F)(app::AppHandle)>
void on_main(app::AppHandle handle) {
    if (runtime::is_main_thread())
        F(handle);
    else
        (void)runtime::post_main([handle] { F(handle); });
}

}  // namespace

Result<void> app_background_enter(app::AppHandle handle, app::CallingWindow window) {
    if (window.label != MAIN) return fail("Only the main window can move Quillmark to the background");
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // Set before any window is minimized, so that a failure halfway finds the mode active and
        // `returned_on_main` restores the windows already recorded.
        s.active = true;
    }
    watchdog::PAUSED = true;
    if (!handle) return {};

    app::Shell& shell = *handle.shell;
    std::vector<std::string> labels = shell.window_labels();
    // Puts "main" first and keeps the others in order: {"a", "main", "b"} becomes {"main", "a",
    // "b"}.
    std::stable_partition(labels.begin(), labels.end(), [](const std::string& l) { return l == MAIN; });
    for (const auto& label : labels) {
        auto visible = shell.window_is_visible(label);
        // Windows that are hidden, or whose visibility can't be read, are left alone and not
        // recorded, so a return does not show them.
        if (!visible || !*visible) continue;
        auto minimized = shell.window_is_minimized(label);
        // A window the user had minimized is not recorded and stays minimized on return. If this
        // state can't be read, the window is minimized anyway.
        if (minimized && *minimized) continue;
        auto done = shell.window_minimize(label);
        if (!done) {
            // The failed window is not in the list yet; the earlier ones are restored and the
            // caller still gets the error of the minimize.
            reveal_on_main(handle);
            return done.release_error();
        }
        remember(label);
    }
    return {};
}

void returned(app::AppHandle handle) { on_main<returned_on_main>(handle); }

void reveal(app::AppHandle handle) { on_main<reveal_on_main>(handle); }

}  // namespace app_background
