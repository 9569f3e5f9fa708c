#pragma once
// The interactive OAuth sign-in of a plugin. This build has none yet: it fails with SIGN_IN_MISSING.

#include <string_view>

#include "core/shell.hpp"
#include "plugins/catalog.hpp"
#include "support/result.hpp"

namespace plugins::sign_in {

inline constexpr std::string_view SIGN_IN_MISSING = "Plugin sign-in is not available in this build yet.";
// The failure of a sign-in that the page or a newer sign-in cancelled.
inline constexpr std::string_view CANCELLED = "Sign-in was cancelled.";

// Runs the whole sign-in of the plugin on the calling thread and stores the result.
Result<void> sign_in(const catalog::PluginSpec& plugin, app::AppHandle app);

}  // namespace plugins::sign_in
