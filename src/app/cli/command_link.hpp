#pragma once
// The command link: "quillmark" in ($XDG_DATA_HOME or ~/.local/share)/Quillmark/bin, a symbolic link
// to the single-file application image ($APPIMAGE) the program runs from, so the system's own
// terminals can start it by name. Without an image there is no link and no folder.

#include <filesystem>
#include <optional>
#include <string>

namespace launch_requests {

// Makes sure the link exists and points at $APPIMAGE; the folder holding it, or nothing.
std::optional<std::filesystem::path> find_command_dir();

// find_command_dir() run once per process; concurrent callers wait for the first computation.
// Start-up calls it on a thread of its own.
const std::optional<std::filesystem::path>& command_dir();

// The PATH given to terminals: `path` with the command folder appended when it is not listed yet.
std::string path_with_command(const std::string& path);
// The same rule for a known folder (none: `path` unchanged).
std::string path_with_folder(const std::string& path, const std::optional<std::filesystem::path>& folder);

}  // namespace launch_requests
