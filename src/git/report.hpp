#pragma once
// The working-tree status report the page's git panel draws its file list from.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace git {

struct GitFile {
    std::string path;  // relative to the repository root, as git printed it
    std::string code;  // git's two-character short status ("??" untracked)
};

struct GitReport {
    std::vector<GitFile> files;
    std::optional<std::string> error;  // none, "no-repo", or the failing operation's message

    static GitReport failed(std::string message) { return {{}, std::move(message)}; }
};

void to_json(nlohmann::ordered_json& j, const GitFile& file);
void to_json(nlohmann::ordered_json& j, const GitReport& report);

}  // namespace git
