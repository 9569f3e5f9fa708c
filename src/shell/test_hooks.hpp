#pragma once
// Observation points for the test build's control channel. They stay empty in the release program.

#include <string>
#include <string_view>
#include <vector>

namespace shell::test_hooks {

inline void (*page_loaded)(std::string_view label) = nullptr;
// outcome: "refused: <reason>" or "dispatched"
inline void (*ipc_seen)(std::string_view name, std::string_view method, std::string_view origin,
                        std::string_view outcome) = nullptr;
inline void (*second_launch)(const std::vector<std::string>& args, const std::string& cwd) = nullptr;
// A queued answer for the next file or folder chooser: true with the chosen paths (none: cancelled).
inline bool (*chooser_answer)(std::vector<std::string>& paths) = nullptr;
// A page's context menu: the engine's entries (action nicks) and those left to show (none: no menu).
inline void (*context_menu)(std::string_view label, const std::vector<std::string>& offered,
                            const std::vector<std::string>& shown) = nullptr;

}  // namespace shell::test_hooks
