#pragma once
// A shell without a display: it records every emitted event (and may forward it to a listener).

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/shell.hpp"

namespace testing_shell {

struct Emitted {
    std::string event;
    std::string target;   // "all" or the label
    std::string payload;  // JSON text
};

class RecordingShell final : public app::Shell {
public:
    Result<void> emit_all(std::string_view event, std::string_view payload) override;
    Result<void> emit_to(std::string_view label, std::string_view event, std::string_view payload) override;
    bool has_webview(std::string_view label) const override;
    void listen(std::string_view window, std::string_view event) override {
        ++listeners[{std::string(window), std::string(event)}];
    }
    void unlisten(std::string_view window, std::string_view event) override {
        --listeners[{std::string(window), std::string(event)}];
    }

    std::vector<std::string> window_labels() const override;
    Result<bool> window_is_visible(std::string_view label) const override;
    Result<bool> window_is_minimized(std::string_view label) const override;
    Result<void> window_minimize(std::string_view label) override;
    Result<void> window_unminimize(std::string_view label) override;
    Result<void> window_show(std::string_view label) override;
    Result<void> window_focus(std::string_view label) override;
    [[noreturn]] void exit(int status) override;

    // Child web views, kept by label. Every operation is reported to `on_child` as one line
    // ({"child": operation, "label", …}); `allow` is applied to every navigation as the real shell does.
    Result<void> child_create(app::ChildWebview spec) override;
    bool child_exists(std::string_view label) const override { return m_children.contains(label); }
    Result<void> child_navigate(std::string_view label, std::string_view address) override;
    Result<void> child_run_script(std::string_view label, std::string_view script) override;
    Result<void> child_reload(std::string_view label) override;
    Result<void> child_set_bounds(std::string_view label, double x, double y, double width, double height) override;
    Result<void> child_set_visible(std::string_view label, bool visible) override;
    Result<void> child_close(std::string_view label) override;
    // Plays a page load the child's page started: refused by `allow`, or reported started and finished.
    Result<void> child_page_load(std::string_view label, std::string_view address);
    const app::ChildWebview* child(std::string_view label) const;
    std::function<void(const std::string& line)> on_child;  // JSON text of one operation

    struct Window {
        bool visible = true;
        bool minimized = false;
        bool focused = false;
        bool fail_minimize = false;  // lets a test make minimizing fail
    };
    void open_webview(const std::string& label) { m_windows[label]; }
    void close_webview(const std::string& label) { m_windows.erase(label); }
    Window* window(std::string_view label);

    std::vector<Emitted> emitted;                                  // main thread only
    std::map<std::pair<std::string, std::string>, int> listeners;  // (window, event) -> listen count
    std::function<void(const Emitted&)> on_emit;

private:
    void record(Emitted e);
    Result<Window*> find(std::string_view label);
    std::map<std::string, Window, std::less<>> m_windows{{"main", Window{}}};
    std::map<std::string, app::ChildWebview, std::less<>> m_children;
    Result<app::ChildWebview*> require_child(std::string_view label);
    void report(const char* operation, const app::ChildWebview& child, std::string_view detail = {});
};

}  // namespace testing_shell
