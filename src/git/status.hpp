#pragma once
// The working-tree status: git's porcelain listing parsed into at most 500 rows, the repository
// lookup every page git command starts with, and the page commands git_status and git_repo_root.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "git/report.hpp"
#include "support/result.hpp"

namespace git::status {

// At most this many rows per report; the rest are left out.
constexpr std::size_t MAX_FILES = 500;

Result<std::vector<GitFile>> status_of(const std::filesystem::path& root);

// Parses "status --porcelain=v1 -z" output.
std::vector<GitFile> parse_porcelain(std::string_view output);

// The repository root of a page folder, or the "no-repo" report.
std::variant<std::filesystem::path, GitReport> repo(const std::filesystem::path& folder);

// The report of `folder` as a changing command answers it after its change.
GitReport report_after(const std::filesystem::path& folder);

// Page commands.
Result<GitReport> status_command(std::string root);
Result<nlohmann::json> repo_root_command(std::string root);

}  // namespace git::status
