#pragma once
// Taking out what the session hooks and the status-line relay installed, and the removal marker that
// keeps the first terminal of later processes from installing them again.
//
// Removal runs two passes, first with the process environment's folder overrides, then with every
// folder at its default place, so both an overridden and a default folder are cleaned; one set of
// visited paths keeps a folder reached twice from being cleaned twice. A hook target's scripts are
// deleted only once its entry file is clean (missing, or no entry of ours left), so no entry is left
// pointing at a missing script.

#include <filesystem>
#include <string>
#include <vector>

#include "integrations/agent_integrations.hpp"
#include "support/result.hpp"

namespace agent_cleanup {

inline constexpr std::string_view MARKER_TEXT = "Quillmark will not add its agent hooks until restored.\n";

std::filesystem::path marker_path(const std::string& home);
// True whenever the marker's metadata can be read, whatever it holds.
bool removed(const std::string& home);
// true writes the marker, false deletes it.
Result<void> set_removed(const std::string& home, bool flag);
// A missing file counts as deleted; otherwise "{path}: {error}".
Result<void> remove_file(const std::filesystem::path& path);

agent_integrations::Outcomes remove(const std::string& home, const std::vector<std::filesystem::path>& claude_dirs);

}  // namespace agent_cleanup
