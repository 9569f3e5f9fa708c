#include "recording_shell.hpp"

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

bool RecordingShell::has_webview(std::string_view label) const { return m_webviews.contains(label); }

}  // namespace testing_shell
