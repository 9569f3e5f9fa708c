#pragma once
// Branches (list, switch, create), applying a commit of the history (revert, cherry-pick, and
// continuing or abandoning one that stopped on a conflict), and the operation in progress.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace git_actions {

Result<std::vector<std::string>> branches(std::string root);
Result<void> switch_branch(std::string root, std::string branch, bool create);
Result<void> commit_action(const std::filesystem::path& repo, std::string_view action,
                           const std::optional<std::string>& hash);
Result<void> commit_action_command(std::string root, std::string action, std::optional<std::string> hash);
// "cherry-pick", "revert", or null.
Result<nlohmann::json> pending_operation(std::string root);

// At most this many commits are named when a switch would leave commits behind.
constexpr int DETACHED_NAMED = 10;

// The commits of a detached HEAD that no branch, remote-tracking branch or tag holds, which a
// switch would leave reachable from the reflog alone: {"commits": [{"hash", "subject"}, …] newest
// first (short hashes, at most DETACHED_NAMED), "total": their number}; none on a branch.
Result<nlohmann::json> detached_commits(std::string root);

}  // namespace git_actions
