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

}  // namespace git_actions
