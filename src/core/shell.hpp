#pragma once
// The seam between the core and the desktop shell. src/shell/ implements it over GTK and WebKit;
// tests use a recording shell. Every method is called on the main thread.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/managed_state.hpp"
#include "support/result.hpp"

namespace app {

// A child web view laid over a rectangle of a page window (browser previews). It shows outside
// pages only: its browsing data lives in memory, it opens no windows, reaches no command channel,
// and navigates only where `allow` says.
struct ChildWebview {
    std::string window;  // the page window that holds it
    std::string label;   // unique among all web views
    std::string address;
    double x = 0, y = 0, width = 0, height = 0;  // logical pixels in the window's content
    bool visible = true;
    std::function<bool(std::string_view address)> allow;             // navigation filter
    std::function<void(std::string address, bool loading)> on_load;  // page loads start and finish
};

class Shell {
public:
    virtual ~Shell() = default;

    // Emits an event to every window and webview; `payload` is JSON text.
    virtual Result<void> emit_all(std::string_view event, std::string_view payload) = 0;
    // Emits an event to the targets labelled `label` only.
    virtual Result<void> emit_to(std::string_view label, std::string_view event, std::string_view payload) = 0;
    virtual bool has_webview(std::string_view label) const = 0;
    // The page of window `window` starts or stops one listener for `event` (counted per name). A
    // shell that delivers every event keeps no count.
    virtual void listen(std::string_view /*window*/, std::string_view /*event*/) {}
    virtual void unlisten(std::string_view /*window*/, std::string_view /*event*/) {}

    // Windows that hold a page webview, by label ("main", "detached-…", "detached-doc-…").
    virtual std::vector<std::string> window_labels() const = 0;
    virtual Result<bool> window_is_visible(std::string_view label) const = 0;
    virtual Result<bool> window_is_minimized(std::string_view label) const = 0;
    virtual Result<void> window_minimize(std::string_view label) = 0;
    virtual Result<void> window_unminimize(std::string_view label) = 0;
    virtual Result<void> window_show(std::string_view label) = 0;
    virtual Result<void> window_focus(std::string_view label) = 0;
    // The window's own Paste on the focused element of its page, as a paste key runs it: the page
    // gets a trusted paste event with the system clipboard. A shell without a display has none.
    virtual Result<void> window_paste(std::string_view label) {
        return Error{"This shell has no clipboard (" + std::string(label) + ")"};
    }

    // Child web views. A shell without them answers every call with the same refusal.
    virtual Result<void> child_create(ChildWebview spec) { return no_children(spec.label); }
    virtual bool child_exists(std::string_view) const { return false; }
    virtual Result<void> child_navigate(std::string_view label, std::string_view) { return no_children(label); }
    virtual Result<void> child_run_script(std::string_view label, std::string_view) { return no_children(label); }
    virtual Result<void> child_reload(std::string_view label) { return no_children(label); }
    virtual Result<void> child_set_bounds(std::string_view label, double, double, double, double) {
        return no_children(label);
    }
    virtual Result<void> child_set_visible(std::string_view label, bool) { return no_children(label); }
    virtual Result<void> child_close(std::string_view label) { return no_children(label); }

    // Ends the process with `status` after the shell's own exit work; does not return.
    [[noreturn]] virtual void exit(int status) = 0;

    // The values registered at set-up; safe from any thread.
    ManagedState& managed() { return m_managed; }

protected:
    static Error no_children(std::string_view label) {
        return Error{"This shell has no child web views (" + std::string(label) + ")"};
    }

private:
    ManagedState m_managed;
};

// The running application, as commands and the event bridge receive it. Copies refer to the same
// application; a handle without a shell counts as no handle.
struct AppHandle {
    Shell* shell = nullptr;
    explicit operator bool() const { return shell != nullptr; }
};

}  // namespace app
