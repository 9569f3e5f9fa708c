/*
 * Gives fixed answers to the window calls whatever label is passed: queries describe a visible,
 * unminimized window, and actions and targeted emits report success without doing anything. It
 * holds no state of its own.
 */
#pragma once
// A shell for benchmarks: one always-present window that accepts everything; subclasses count what
// they need in emit_all.

#include <cstdlib>

#include "core/shell.hpp"

class QuietShell : public app::Shell {
public:
    Result<void> emit_to(std::string_view, std::string_view, std::string_view) override { return {}; }
    bool has_webview(std::string_view) const override { return true; }
    std::vector<std::string> window_labels() const override { return {"main"}; }
    Result<bool> window_is_visible(std::string_view) const override { return true; }
    Result<bool> window_is_minimized(std::string_view) const override { return false; }
    Result<void> window_minimize(std::string_view) override { return {}; }
    Result<void> window_unminimize(std::string_view) override { return {}; }
    Result<void> window_show(std::string_view) override { return {}; }
    Result<void> window_focus(std::string_view) override { return {}; }
    // Ends the whole benchmark process, as the noreturn contract forbids coming back to the
    // caller.
    [[noreturn]] void exit(int status) override { std::exit(status); }
};
