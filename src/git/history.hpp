#pragma once
// The commit history across all branches (paged), the newest commit of each recently named file,
// and the patch of one working-tree file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace git_history {

struct GitCommit {
    std::string hash, author, email, time, subject;
    std::vector<std::string> parents, refs;
    std::int64_t at = 0;
};

struct GitFileInfo {
    std::string path, hash, author, email;
    std::uint64_t at = 0;
    std::string subject;
};

void to_json(nlohmann::ordered_json& j, const GitCommit& commit);
void to_json(nlohmann::ordered_json& j, const GitFileInfo& info);

// History page size: 100 when the page asks for 0, never more than 300.
constexpr std::uint64_t DEFAULT_PAGE = 100;
constexpr std::uint64_t MAX_PAGE = 300;
// The file details read this many commits of the current branch.
constexpr int DETAIL_COMMITS = 300;

GitCommit parse_log_line(std::string_view line);

Result<std::vector<GitCommit>> log(std::string root, std::uint64_t max, std::optional<std::uint64_t> skip);
Result<std::vector<GitFileInfo>> file_details(std::string root);
Result<std::string> diff(std::string root, std::string path, std::string kind);

}  // namespace git_history
