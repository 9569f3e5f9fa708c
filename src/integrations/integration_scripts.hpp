#pragma once
// The texts the system writes into other agents' folders, embedded byte for byte at build time from
// src/integrations/scripts/; installation compares the files on disk with them byte for byte.

#include <string_view>

namespace integration_scripts {

std::string_view session_hook();      // "quillmark-session.py", run by eight agents' hooks
std::string_view pi_extension();      // "extensions/quillmark-session.ts" for pi
std::string_view opencode_plugin();   // "quillmark-session.js" for opencode
std::string_view statusline_relay();  // "quillmark-statusline.py", Claude Code's status-line command

// "quillmark-session/tui.js": opencode's terminal-interface loader wants a module of its own.
inline constexpr std::string_view OPENCODE_TUI_ENTRY = "export { default } from '../quillmark-session.js';\n";

}  // namespace integration_scripts
