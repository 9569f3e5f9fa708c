#pragma once
// Claude Code's status-line relay: a small Python script installed as Claude Code's status-line
// command in every Claude Code configuration folder. It saves the subscription limits of the status
// input into "quillmark-usage.json" beside the settings, then runs the user's previous status-line
// command (kept in "hooks/quillmark-statusline.chain") with the same input.
//
// Per folder: not installed → installed (settings' "statusLine" runs the relay; the chain file
// holds the previous command, if any) → uninstalled (the previous command is back, or "statusLine"
// is gone; the four files deleted). Installing twice changes nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "integrations/ai_usage_parse.hpp"
#include "support/result.hpp"

namespace claude_statusline {

// ".claude" in the home folder (USERPROFILE, else HOME, else relative to the working folder).
std::vector<std::filesystem::path> claude_dirs();
// A python3 on PATH that runs an empty program successfully.
bool python_available();

Result<void> install(const std::filesystem::path& dir);
Result<void> uninstall(const std::filesystem::path& dir);
// A missing file counts as deleted; otherwise "{path}: {error}".
Result<void> remove_file(const std::filesystem::path& path);

void install_once();

struct Usage {
    std::optional<std::int64_t> updated_at;            // Unix seconds of the relay's last save
    std::vector<ai_usage_parse::UsageWindow> windows;  // "5-hour", then "Weekly"; never empty
};
// The limits the relay saved in `dir`/quillmark-usage.json, as they stand at `now` (a window whose
// reset time has passed shows 0 percent); none when the file is missing, unreadable, not JSON or
// holds no window.
std::optional<Usage> read_usage(const std::filesystem::path& dir, std::int64_t now);

}  // namespace claude_statusline
