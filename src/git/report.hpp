#pragma once
// The working-tree status report the page's git panel draws its file list from, and the operation
// git has open in the repository.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace git {

struct GitFile {
    std::string path;    // relative to the repository root, as git printed it
    std::string code;    // git's two-character short status ("??" untracked)
    std::string source;  // a rename's or copy's earlier path, as git's bytes; not sent to the page
};

// What git has open in the repository, so the panel can say what the next commit does.
struct GitOperation {
    std::string kind;     // "merge", "cherry-pick", "revert" (a commit concludes it), "rebase" or "am"
    std::string head;     // the short hash of MERGE_HEAD / CHERRY_PICK_HEAD / REVERT_HEAD; "" for the others
    std::string message;  // git's prepared message (MERGE_MSG) without its comment lines; "" when none
};

struct GitReport {
    std::vector<GitFile> files;
    std::optional<std::string> error;  // none, "no-repo", or the failing operation's message
    // Sent as "operation" only while git has one open, so a repository at rest reports as it did.
    std::optional<GitOperation> operation = std::nullopt;

    static GitReport failed(std::string message) { return {{}, std::move(message), std::nullopt}; }
};

void to_json(nlohmann::ordered_json& j, const GitFile& file);
void to_json(nlohmann::ordered_json& j, const GitReport& report);

}  // namespace git
