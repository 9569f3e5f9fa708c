#pragma once
// A shell without a display: it records every emitted event (and may forward it to a listener).

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/shell.hpp"

namespace testing_shell {

struct Emitted {
    std::string event;
    std::string target;  // "all" or the label
    std::string payload;  // JSON text
};

class RecordingShell final : public app::Shell {
public:
    Result<void> emit_all(std::string_view event, std::string_view payload) override;
    Result<void> emit_to(std::string_view label, std::string_view event, std::string_view payload) override;
    bool has_webview(std::string_view label) const override;

    void close_webview(const std::string& label) { m_webviews.erase(label); }
    void open_webview(const std::string& label) { m_webviews.insert(label); }

    std::vector<Emitted> emitted;  // main thread only
    std::function<void(const Emitted&)> on_emit;

private:
    void record(Emitted e);
    std::set<std::string, std::less<>> m_webviews{"main"};
};

}  // namespace testing_shell
