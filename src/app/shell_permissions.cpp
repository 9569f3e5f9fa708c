/*
 * Decides whether a page may call a shell command by looking its name up in a set fixed at compile
 * time. The grouped list is copied and sorted, and static checks on the sorted copy stop the build
 * if its size is unexpected or a name repeats. A call is admitted only when the content is local,
 * the window label is covered and the name matches exactly. Everything here reads constants, so
 * the functions need no set-up and no locking.
 */
#include "app/shell_permissions.hpp"

#include <algorithm>
#include <array>

namespace shell_permissions {
namespace {

// The order here serves reading only, since lookups run on the sorted copy. Each entry is spelled
// as a string_view so that the array's element type is deduced as string_view rather than const
// char*; sorting and comparing pointers would not compare the text. Listing a name only grants
// permission: nothing here ties it to a function that carries the command out.
constexpr std::array SET = {
    // app
    std::string_view("plugin:app|bundle_type"),
    std::string_view("plugin:app|identifier"),
    std::string_view("plugin:app|name"),
    std::string_view("plugin:app|register_listener"),
    std::string_view("plugin:app|remove_listener"),
    std::string_view("plugin:app|shell_version"),
    std::string_view("plugin:app|supports_multiple_windows"),
    std::string_view("plugin:app|version"),
    // dialog
    std::string_view("plugin:dialog|message"),
    std::string_view("plugin:dialog|open"),
    std::string_view("plugin:dialog|save"),
    // event
    std::string_view("plugin:event|emit"),
    std::string_view("plugin:event|emit_to"),
    std::string_view("plugin:event|listen"),
    std::string_view("plugin:event|unlisten"),
    // image
    std::string_view("plugin:image|from_bytes"),
    std::string_view("plugin:image|from_path"),
    std::string_view("plugin:image|new"),
    std::string_view("plugin:image|rgba"),
    std::string_view("plugin:image|size"),
    // menu
    std::string_view("plugin:menu|append"),
    std::string_view("plugin:menu|create_default"),
    std::string_view("plugin:menu|get"),
    std::string_view("plugin:menu|insert"),
    std::string_view("plugin:menu|is_checked"),
    std::string_view("plugin:menu|is_enabled"),
    std::string_view("plugin:menu|items"),
    std::string_view("plugin:menu|new"),
    std::string_view("plugin:menu|popup"),
    std::string_view("plugin:menu|prepend"),
    std::string_view("plugin:menu|remove"),
    std::string_view("plugin:menu|remove_at"),
    std::string_view("plugin:menu|set_accelerator"),
    std::string_view("plugin:menu|set_as_app_menu"),
    std::string_view("plugin:menu|set_as_help_menu_for_nsapp"),
    std::string_view("plugin:menu|set_as_window_menu"),
    std::string_view("plugin:menu|set_as_windows_menu_for_nsapp"),
    std::string_view("plugin:menu|set_checked"),
    std::string_view("plugin:menu|set_enabled"),
    std::string_view("plugin:menu|set_icon"),
    std::string_view("plugin:menu|set_text"),
    std::string_view("plugin:menu|text"),
    // path
    std::string_view("plugin:path|basename"),
    std::string_view("plugin:path|dirname"),
    std::string_view("plugin:path|extname"),
    std::string_view("plugin:path|is_absolute"),
    std::string_view("plugin:path|join"),
    std::string_view("plugin:path|normalize"),
    std::string_view("plugin:path|resolve"),
    std::string_view("plugin:path|resolve_directory"),
    // resources
    std::string_view("plugin:resources|close"),
    // shell
    std::string_view("plugin:shell|open"),
    // sql
    std::string_view("plugin:sql|close"),
    std::string_view("plugin:sql|execute"),
    std::string_view("plugin:sql|load"),
    std::string_view("plugin:sql|select"),
    // tray
    std::string_view("plugin:tray|get_by_id"),
    std::string_view("plugin:tray|new"),
    std::string_view("plugin:tray|remove_by_id"),
    std::string_view("plugin:tray|set_icon"),
    std::string_view("plugin:tray|set_icon_as_template"),
    std::string_view("plugin:tray|set_icon_with_as_template"),
    std::string_view("plugin:tray|set_menu"),
    std::string_view("plugin:tray|set_show_menu_on_left_click"),
    std::string_view("plugin:tray|set_temp_dir_path"),
    std::string_view("plugin:tray|set_title"),
    std::string_view("plugin:tray|set_tooltip"),
    std::string_view("plugin:tray|set_visible"),
    // webview
    std::string_view("plugin:webview|create_webview_window"),
    std::string_view("plugin:webview|get_all_webviews"),
    std::string_view("plugin:webview|internal_toggle_devtools"),
    std::string_view("plugin:webview|webview_position"),
    std::string_view("plugin:webview|webview_size"),
    // window
    std::string_view("plugin:window|activity_name"),
    std::string_view("plugin:window|available_monitors"),
    std::string_view("plugin:window|close"),
    std::string_view("plugin:window|create"),
    std::string_view("plugin:window|current_monitor"),
    std::string_view("plugin:window|cursor_position"),
    std::string_view("plugin:window|destroy"),
    std::string_view("plugin:window|get_all_windows"),
    std::string_view("plugin:window|inner_position"),
    std::string_view("plugin:window|inner_size"),
    std::string_view("plugin:window|internal_toggle_maximize"),
    std::string_view("plugin:window|is_always_on_top"),
    std::string_view("plugin:window|is_closable"),
    std::string_view("plugin:window|is_decorated"),
    std::string_view("plugin:window|is_enabled"),
    std::string_view("plugin:window|is_focused"),
    std::string_view("plugin:window|is_fullscreen"),
    std::string_view("plugin:window|is_maximizable"),
    std::string_view("plugin:window|is_maximized"),
    std::string_view("plugin:window|is_minimizable"),
    std::string_view("plugin:window|is_minimized"),
    std::string_view("plugin:window|is_resizable"),
    std::string_view("plugin:window|is_visible"),
    std::string_view("plugin:window|minimize"),
    std::string_view("plugin:window|monitor_from_point"),
    std::string_view("plugin:window|outer_position"),
    std::string_view("plugin:window|outer_size"),
    std::string_view("plugin:window|primary_monitor"),
    std::string_view("plugin:window|scale_factor"),
    std::string_view("plugin:window|scene_identifier"),
    std::string_view("plugin:window|set_effects"),
    std::string_view("plugin:window|set_focus"),
    std::string_view("plugin:window|set_title"),
    std::string_view("plugin:window|start_dragging"),
    std::string_view("plugin:window|theme"),
    std::string_view("plugin:window|title"),
    std::string_view("plugin:window|toggle_maximize"),
};

// Sorts a copy, as SET is const. string_view's operator< compares character by character and puts
// a prefix first, so "plugin:event|emit" comes before "plugin:event|emit_to". The binary search in
// admits() uses the same operator, and the two must stay in step.
constexpr auto sorted() {
    auto set = SET;
    std::sort(set.begin(), set.end());
    return set;
}
constexpr auto SORTED = sorted();
// Adding or removing a name stops the build until this number is changed as well, so the set
// cannot grow or shrink unnoticed.
static_assert(SORTED.size() == 110, "the permission set holds 110 commands");
// adjacent_find sees only equal neighbours, which is enough here because sorting puts duplicates
// side by side. Run on SET, it would miss a name repeated in two different groups.
static_assert(std::adjacent_find(SORTED.begin(), SORTED.end()) == SORTED.end(), "a name is listed twice");

constexpr std::string_view DETACHED_PREFIX = "detached-";

// "main" has to match in full, so "main-2" is refused, while "detached-7" is covered and
// "Detached-7" is not.
bool window_covered(std::string_view label) {
    // "detached-*": the prefix followed by anything, including nothing.
    return label == "main" || label.starts_with(DETACHED_PREFIX);
}

}  // namespace

// Looks at the prefix alone: an unknown "plugin:x|y" is still a plugin command, and it is admits()
// that then refuses it.
bool is_plugin_command(std::string_view name) { return name.starts_with(PREFIX); }

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const std::string_view> admitted() { return SORTED; }

bool admits(std::string_view name, std::string_view window_label, bool local_content) {
    // Content and window are tested before the name, so no entry in the set can open a command to
    // remote content or to another window.
    if (!local_content || !window_covered(window_label)) return false;
    // Needs at most about seven comparisons for 110 names. Every entry starts with "plugin:", so a
    // name without that prefix gives false here whatever the window is.
    return std::binary_search(SORTED.begin(), SORTED.end(), name);
}

std::string not_allowed(std::string_view name) {
    std::string out = "Command ";
    // Built with append because a std::string and a string_view do not join with + before C++26.
    // For "plugin:fs|x" the text is "Command plugin:fs|x not allowed by ACL".
    out.append(name).append(" not allowed by ACL");
    return out;
}

}  // namespace shell_permissions
