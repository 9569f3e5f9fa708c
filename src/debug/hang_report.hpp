#pragma once
// Hang report files: one private JSON file per declared hang in "Quillmark/logs" of the user
// configuration folder (folders 0700 and never links, files 0600 and created new), with reports
// older than the data policy's retention pruned on the way.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/shell.hpp"
#include "support/result.hpp"

namespace watchdog::diagnostics {

inline constexpr std::string_view NOT_SAVED = "Diagnostics could not be saved.";

// The new report's path, or NOT_SAVED (the reason goes to standard error).
std::string save_diagnostics(app::AppHandle handle, std::uint64_t hang_secs);

// The steps behind it: prepares the folder, prunes, writes; the error is the reason.
Result<std::filesystem::path> write_report(std::uint64_t hang_secs, std::int64_t now);

// Days that reports are kept, from QUILLMARK_RETENTION_DAYS (1 to 365, 7 when unset or malformed).
unsigned retention_days();

}  // namespace watchdog::diagnostics
