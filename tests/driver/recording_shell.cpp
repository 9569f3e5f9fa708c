/*
 * Plays a shell's operations on plain in-memory state, with no display behind it. Windows and
 * child web views live in two maps keyed by label, and an operation on an unknown label returns a
 * failure carrying that label. Events go through record to the listener and then into the stored
 * list. Child operations end in report, which hands the listener one line of JSON describing the
 * child as stored at that moment. Both listeners run inside the call that triggered them.
 */
#include "recording_shell.hpp"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace testing_shell {

// The listener runs before the event is stored, because the push moves `e` away; while it runs,
// `emitted` does not yet hold the new event.
void RecordingShell::record(Emitted e) {
    if (on_emit) on_emit(e);
    emitted.push_back(std::move(e));
}

Result<void> RecordingShell::emit_all(std::string_view event, std::string_view payload) {
    record({std::string(event), "all", std::string(payload)});
    return {};
}

Result<void> RecordingShell::emit_to(std::string_view label, std::string_view event, std::string_view payload) {
    // Only windows count here: the label of a child web view is refused, and a refused event is
    // neither recorded nor forwarded.
    if (!has_webview(label)) return fail("no webview labelled " + std::string(label));
    record({std::string(event), std::string(label), std::string(payload)});
    return {};
}

bool RecordingShell::has_webview(std::string_view label) const { return m_windows.contains(label); }

// Labels come in the map's sorted order and leave out child web views; a fresh shell gives just
// "main".
std::vector<std::string> RecordingShell::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, window] : m_windows) labels.push_back(label);
    return labels;
}

// The pointer leads into the map, so it stays valid while other windows open or close, but not
// once this window is closed.
RecordingShell::Window* RecordingShell::window(std::string_view label) {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : &it->second;
}

Result<RecordingShell::Window*> RecordingShell::find(std::string_view label) {
    if (Window* w = window(label)) return w;
    return fail("window not found: " + std::string(label));
}

// Looks the label up itself because find is not const.
Result<bool> RecordingShell::window_is_visible(std::string_view label) const {
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return fail("window not found: " + std::string(label));
    return it->second.visible;
}

Result<bool> RecordingShell::window_is_minimized(std::string_view label) const {
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return fail("window not found: " + std::string(label));
    return it->second.minimized;
}

Result<void> RecordingShell::window_minimize(std::string_view label) {
    Window* w = TRY(find(label));
    // A refused minimize leaves `minimized` as it was.
    if (w->fail_minimize) return fail("the window manager refused to minimize " + std::string(label));
    w->minimized = true;
    return {};
}

Result<void> RecordingShell::window_unminimize(std::string_view label) {
    TRY(find(label))->minimized = false;
    return {};
}

Result<void> RecordingShell::window_show(std::string_view label) {
    TRY(find(label))->visible = true;
    return {};
}

Result<void> RecordingShell::window_focus(std::string_view label) {
    // Clearing every flag first keeps at most one window focused.
    for (auto& [name, w] : m_windows) w.focused = false;
    TRY(find(label))->focused = true;
    return {};
}

void RecordingShell::exit(int status) {
    // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered output has
    // to be written out first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace testing_shell

namespace testing_shell {

void RecordingShell::report(const char* operation, const app::ChildWebview& c, std::string_view detail) {
    if (!on_child) return;
    nlohmann::ordered_json line{{"child", operation},
                                {"label", c.label},
                                {"window", c.window},
                                {"address", c.address},
                                {"bounds", {c.x, c.y, c.width, c.height}},
                                {"visible", c.visible}};
    // The key is left out when there is nothing to add, so a plain "show" line has no "detail".
    if (!detail.empty()) line["detail"] = std::string(detail);
    on_child(line.dump());
}

const app::ChildWebview* RecordingShell::child(std::string_view label) const {
    auto it = m_children.find(label);
    return it == m_children.end() ? nullptr : &it->second;
}

Result<app::ChildWebview*> RecordingShell::require_child(std::string_view label) {
    auto it = m_children.find(label);
    if (it == m_children.end()) return fail("webview not found: " + std::string(label));
    return &it->second;
}

Result<void> RecordingShell::child_create(app::ChildWebview spec) {
    // Windows and children share one set of labels, so a child cannot be called "main" while that
    // window is open.
    if (m_windows.contains(spec.label) || m_children.contains(spec.label))
        return fail("a webview labelled " + spec.label + " already exists");
    TRY(find(spec.window));
    // The key needs its own copy, as `spec` is moved into the map in the same call.
    std::string label = spec.label;
    auto& c = m_children.emplace(label, std::move(spec)).first->second;
    report("create", c);
    return {};
}

Result<void> RecordingShell::child_navigate(std::string_view label, std::string_view address) {
    app::ChildWebview* c = TRY(require_child(label));
    if (c->allow && !c->allow(address)) {
        // A refused navigation still counts as success: the line keeps the old address under
        // "address" and carries the refused one as "detail".
        report("blocked", *c, address);
        return {};
    }
    c->address = std::string(address);
    report("navigate", *c);
    return {};
}

Result<void> RecordingShell::child_run_script(std::string_view label, std::string_view script) {
    app::ChildWebview* c = TRY(require_child(label));
    report("script", *c, script);
    return {};
}

Result<void> RecordingShell::child_reload(std::string_view label) {
    app::ChildWebview* c = TRY(require_child(label));
    report("reload", *c);
    return {};
}

Result<void> RecordingShell::child_set_bounds(std::string_view label, double x, double y, double width, double height) {
    app::ChildWebview* c = TRY(require_child(label));
    c->x = x;
    c->y = y;
    c->width = width;
    c->height = height;
    report("bounds", *c);
    return {};
}

Result<void> RecordingShell::child_set_visible(std::string_view label, bool visible) {
    app::ChildWebview* c = TRY(require_child(label));
    c->visible = visible;
    // The flag is set before reporting, so a "hide" line already says "visible": false.
    report(visible ? "show" : "hide", *c);
    return {};
}

Result<void> RecordingShell::child_close(std::string_view label) {
    app::ChildWebview* c = TRY(require_child(label));
    // Reported before the erase, since `c` points into the map entry that the erase destroys.
    report("close", *c);
    m_children.erase(m_children.find(label));
    return {};
}

Result<void> RecordingShell::child_page_load(std::string_view label, std::string_view address) {
    app::ChildWebview* c = TRY(require_child(label));
    if (c->allow && !c->allow(address)) {
        report("blocked", *c, address);
        return {};
    }
    c->address = std::string(address);
    auto on_load = c->on_load;  // the handler may close the child
    if (on_load) {
        // True marks the start and false the finish; `c` is not touched after the first call, and
        // the finish is delivered even if that call closed the child.
        on_load(std::string(address), true);
        on_load(std::string(address), false);
    }
    return {};
}

}  // namespace testing_shell
