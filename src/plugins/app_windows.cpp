#include "plugins/app_windows.hpp"

namespace plugins::app_windows {
namespace {

Result<void> main_only(const app::CallingWindow& window) {
    if (window.label != "main") return fail("Only the main app window can manage file access.");
    return {};
}

}  // namespace

Result<void> app_window_prepare_close(app::CallingWindow window) { return main_only(window); }
Result<void> app_window_cancel_close(app::CallingWindow window) { return main_only(window); }

}  // namespace plugins::app_windows
