#include "plugins/app_windows.hpp"

#include <cstdio>
#include <string_view>

#include "support/utf8.hpp"

namespace plugins::app_windows {
namespace {

// Enough for a step's name and its error sentence; a longer text is cut.
constexpr std::size_t MAX_REASON_BYTES = 2000;

Result<void> main_only(const app::CallingWindow& window) {
    if (window.label != "main") return fail("Only the main app window can manage file access.");
    return {};
}

// The page's text as one line of standard error: no control characters, bounded, still UTF-8.
std::string printable(std::string_view text) {
    std::string_view head = text.substr(0, MAX_REASON_BYTES);
    if (text.size() > MAX_REASON_BYTES) head.remove_suffix(utf8::cut_off_tail(head));
    std::string line = utf8::lossy(head);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return line;
}

}  // namespace

Result<void> app_window_prepare_close(app::CallingWindow window) { return main_only(window); }
Result<void> app_window_cancel_close(app::CallingWindow window, std::optional<std::string> reason) {
    if (reason) std::fprintf(stderr, "[storage] close blocked: %s\n", printable(*reason).c_str());
    return main_only(window);
}

}  // namespace plugins::app_windows
