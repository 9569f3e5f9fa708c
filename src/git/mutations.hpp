#pragma once
// Working-tree changes from the git panel: stage, unstage, commit, discard, init, and the current
// branch's name. Each change holds REPORT_LOCK across its git runs and the fresh status report it
// answers with, so the page can redraw from the answer alone.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "git/report.hpp"
#include "support/result.hpp"

namespace git::mutations {

struct CommitOptions {
    bool amend = false;
    bool signoff = false;
    bool skip_hooks = false;
};

// {"amend", "signoff", "skipHooks"} (all required, no other key) or [amend, signoff, skipHooks].
void from_json(const nlohmann::json& j, CommitOptions& options);

Result<GitReport> stage(std::string root, std::vector<std::string> paths, bool all);
Result<GitReport> unstage(std::string root, std::vector<std::string> paths, bool all);
Result<GitReport> commit(std::string root, std::string message, std::optional<std::string> mode,
                         std::optional<CommitOptions> options);
Result<GitReport> discard(std::string root, std::string path, bool untracked);
Result<GitReport> init(std::string root);
Result<std::string> branch(std::string root);

}  // namespace git::mutations
