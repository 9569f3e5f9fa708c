#pragma once
// The seam between the core and the desktop shell. src/shell/ implements it over GTK and WebKit;
// tests use a recording shell. Every method is called on the main thread.

#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace app {

class Shell {
public:
    virtual ~Shell() = default;

    // Emits an event to every window and webview; `payload` is JSON text.
    virtual Result<void> emit_all(std::string_view event, std::string_view payload) = 0;
    // Emits an event to the targets labelled `label` only.
    virtual Result<void> emit_to(std::string_view label, std::string_view event, std::string_view payload) = 0;
    virtual bool has_webview(std::string_view label) const = 0;

    // Windows that hold a page webview, by label ("main", "detached-…", "detached-doc-…").
    virtual std::vector<std::string> window_labels() const = 0;
    virtual Result<bool> window_is_visible(std::string_view label) const = 0;
    virtual Result<bool> window_is_minimized(std::string_view label) const = 0;
    virtual Result<void> window_minimize(std::string_view label) = 0;
    virtual Result<void> window_unminimize(std::string_view label) = 0;
    virtual Result<void> window_show(std::string_view label) = 0;
    virtual Result<void> window_focus(std::string_view label) = 0;

    // Ends the process with `status` after the shell's own exit work; does not return.
    [[noreturn]] virtual void exit(int status) = 0;
};

// The running application, as commands and the event bridge receive it. Copies refer to the same
// application; a handle without a shell counts as no handle.
struct AppHandle {
    Shell* shell = nullptr;
    explicit operator bool() const { return shell != nullptr; }
};

}  // namespace app
