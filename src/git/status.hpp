#pragma once
// The working-tree status: git's porcelain listing parsed into at most 500 rows, the operation git
// has open, the report of a folder, and the page commands git_status and git_repo_root.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "git/report.hpp"
#include "support/result.hpp"

namespace git {

// (repository root or none, the status report of the folder).
std::pair<std::optional<std::filesystem::path>, GitReport> full_report(const std::filesystem::path& folder);

}  // namespace git

namespace git::status {

// At most this many rows per report; the rest are left out.
constexpr std::size_t MAX_FILES = 500;

Result<std::vector<GitFile>> status_of(const std::filesystem::path& root);

// Parses "status --porcelain=v1 -z" output into at most `limit` rows.
std::vector<GitFile> parse_porcelain(std::string_view output, std::size_t limit = MAX_FILES);

// The operation git has open in the repository at `root`: a rebase (or am) first, since one runs
// its picks as commits of its own, then a merge, cherry-pick or revert that a commit concludes.
// None when nothing is open or git cannot say where its folder is.
std::optional<GitOperation> operation_of(const std::filesystem::path& root);

// A prepared message as git would commit it after an editor: without the lines that begin with
// `comment`, trailing blanks and repeated or surrounding blank lines.
std::string prepared_message(std::string_view text, char comment);

// The report of `folder` as a changing command answers it after its change.
GitReport report_after(const std::filesystem::path& folder);

// Page commands.
Result<GitReport> status_command(std::string root);
Result<nlohmann::json> repo_root_command(std::string root);

}  // namespace git::status
