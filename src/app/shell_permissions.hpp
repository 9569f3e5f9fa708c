#pragma once
// The page's permission set for the shell's own "plugin:" commands. It is fixed at build time: an
// entry admits its command only for the application's own page content and only in windows labelled
// "main" or "detached-*". Everything else is refused with "Command {} not allowed by ACL".

#include <span>
#include <string>
#include <string_view>

namespace shell_permissions {

inline constexpr std::string_view PREFIX = "plugin:";

// Whether `name` ("plugin:" + plugin + "|" + command) is a shell plugin command at all.
bool is_plugin_command(std::string_view name);

// Every admitted name, sorted.
std::span<const std::string_view> admitted();

// Whether the call may run: the name is in the set, the content is the app's own page, and the
// calling window is "main" or "detached-*". Matching is exact and case-sensitive.
bool admits(std::string_view name, std::string_view window_label, bool local_content);

// "Command {} not allowed by ACL"
std::string not_allowed(std::string_view name);

}  // namespace shell_permissions
