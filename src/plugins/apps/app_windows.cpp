/*
 * Checks the calling window of a page command, then its arguments where it has some to check, and
 * answers with the application list, a fixed refusal or an empty success. Cancelling a close
 * differs in that its reason is logged before the caller is checked. Separately, `pids` matches
 * running processes to an executable by canonical path and involves no window.
 */
#include "plugins/apps/app_windows.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "support/process_list.hpp"
#include "support/utf8.hpp"

namespace plugins::app_windows {
namespace {

// Enough for a step's name and its error sentence; a longer text is cut.
constexpr std::size_t MAX_REASON_BYTES = 2000;
constexpr double MAX_PANE_EXTENT = 100'000;
constexpr std::string_view NOT_HERE = "Application windows can be shown in panes on Windows only.";

Result<void> main_only(const app::CallingWindow& window) {
    if (window.label != "main") return fail("Only the main app window can manage file access.");
    return {};
}

// The page's text as one line of standard error: no control characters, bounded, still UTF-8.
std::string printable(std::string_view text) {
    std::string_view head = text.substr(0, MAX_REASON_BYTES);
    // The cut can fall inside a multi-byte character; its leftover bytes are dropped too.
    if (text.size() > MAX_REASON_BYTES) head.remove_suffix(utf8::cut_off_tail(head));
    std::string line = utf8::lossy(head);
    // Bytes of multi-byte characters are 0x80 and above and stay as they are. The cast matters
    // where char is signed: there they would be negative and count as below 0x20.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return line;
}

// None when the path does not resolve, for instance because the file is gone; the error_code form
// keeps that from throwing.
std::optional<std::string> canonical_text(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    return utf8::lossy(resolved.string());
}

}  // namespace

Result<std::vector<app_discovery::App>> apps_list(app::CallingWindow window) {
    TRY(main_only(window));
    auto list = app_discovery::apps(false);
    // An application whose MCP command is its own executable is dropped; one without an MCP server
    // stays.
    std::erase_if(list, [](const app_discovery::App& app) { return app.mcp && app.mcp->command == app.executable; });
    return list;
}

Result<void> app_window_open(app::CallingWindow window, std::string) {
    TRY(main_only(window));
    return fail(std::string(NOT_HERE));
}

Result<void> app_window_dock(app::CallingWindow window, std::string, std::string dock_id, double x, double y,
                             double width, double height, bool, std::optional<bool>) {
    TRY(main_only(window));
    // -100000 is a valid position, but a size of 0 is not. NaN and infinity fail both tests.
    auto position = [](double v) { return std::isfinite(v) && std::fabs(v) <= MAX_PANE_EXTENT; };
    auto size = [](double v) { return std::isfinite(v) && v > 0 && v <= MAX_PANE_EXTENT; };
    if (dock_id.empty() || dock_id.size() > 128 || !position(x) || !position(y) || !size(width) || !size(height))
        return fail("Invalid application pane bounds or identity.");
    return fail(std::string(NOT_HERE));
}

Result<void> app_window_release(app::CallingWindow window, std::string, std::string) { return main_only(window); }

std::vector<std::uint32_t> pids(const std::string& executable) {
    std::vector<std::uint32_t> out;
    const std::filesystem::path wanted(executable);
    if (!wanted.has_filename()) return out;
    const auto target = canonical_text(wanted);
    if (!target) return out;
    // One scan of /proc at a time: callers take turns rather than each walking it at once.
    static std::mutex table;
    std::lock_guard held(table);
    for (const auto& process : process_list::read_all()) {
        if (process.exe.empty() || process.gone) continue;
        // `target` holds a value here, so a process whose path does not resolve never matches.
        if (canonical_text(process.exe) == target) out.push_back(process.pid);
    }
    return out;
}

Result<void> app_window_prepare_close(app::CallingWindow window) { return main_only(window); }
Result<void> app_window_cancel_close(app::CallingWindow window, std::optional<std::string> reason) {
    if (reason) std::fprintf(stderr, "[storage] close blocked: %s\n", printable(*reason).c_str());
    return main_only(window);
}

}  // namespace plugins::app_windows
