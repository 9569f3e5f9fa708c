#include "shell/software_display.hpp"

#include <webkit2/webkit2.h>

#include <filesystem>

namespace software_display {

bool detected() {
    static const bool software = [] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
            if (entry.path().filename().string().starts_with("renderD")) return false;
        return true;
    }();
    return software;
}

void adapt(WebKitSettings* settings) {
    if (!detected()) return;
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The terminal pane falls back to its DOM renderer when WebGL is unavailable.
    webkit_settings_set_enable_webgl(settings, FALSE);
}

}  // namespace software_display
