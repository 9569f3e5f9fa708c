#include "recording_shell.hpp"

#include <cstdio>
#include <cstdlib>

namespace testing_shell {

void RecordingShell::record(Emitted e) {
    if (on_emit) on_emit(e);
    emitted.push_back(std::move(e));
}

Result<void> RecordingShell::emit_all(std::string_view event, std::string_view payload) {
    record({std::string(event), "all", std::string(payload)});
    return {};
}

Result<void> RecordingShell::emit_to(std::string_view label, std::string_view event, std::string_view payload) {
    if (!has_webview(label)) return fail("no webview labelled " + std::string(label));
    record({std::string(event), std::string(label), std::string(payload)});
    return {};
}

bool RecordingShell::has_webview(std::string_view label) const { return m_windows.contains(label); }

std::vector<std::string> RecordingShell::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, window] : m_windows) labels.push_back(label);
    return labels;
}

RecordingShell::Window* RecordingShell::window(std::string_view label) {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : &it->second;
}

Result<RecordingShell::Window*> RecordingShell::find(std::string_view label) {
    if (Window* w = window(label)) return w;
    return fail("window not found: " + std::string(label));
}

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
    for (auto& [name, w] : m_windows) w.focused = false;
    TRY(find(label))->focused = true;
    return {};
}

void RecordingShell::exit(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace testing_shell
