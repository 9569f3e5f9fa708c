#pragma once
// One commit's details (ids, author, refs, message, changed files with line counts, a web link when
// the remote is on the public code-hosting service) and the patch of one of its files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace git_commit_details {

struct CommitFile {
    std::string path;
    std::optional<std::string> old_path;
    std::string status;
    std::optional<std::uint64_t> added, removed;
};

struct CommitDetails {
    std::string hash, author, email, date;
    std::vector<std::string> refs;
    std::string message;
    std::vector<CommitFile> files;
    std::vector<std::string> parents;
    std::optional<std::string> github_url;
};

void to_json(nlohmann::ordered_json& j, const CommitFile& file);
void to_json(nlohmann::ordered_json& j, const CommitDetails& details);

// The public code-hosting service whose commit pages the link points at.
inline constexpr std::string_view HOSTING_HOST = "github.com";
// Patches over this many bytes are not sent to the page.
constexpr std::size_t MAX_PATCH_BYTES = 2'000'000;

Result<std::string> resolve(const std::filesystem::path& repo, std::string_view reference);
Result<std::string> diff(const std::filesystem::path& repo, const std::string& id,
                         const std::vector<std::string>& options, const std::vector<std::string>& paths);
std::vector<CommitFile> parse_files(std::string_view name_status, std::string_view numstat);
// The commit's web page for a remote URL, or none when the URL is not on the hosting service.
std::optional<std::string> web_link(std::string_view remote_url, std::string_view hash);

Result<CommitDetails> details(std::string root, std::string reference);
Result<std::string> file_diff(std::string root, std::string reference, std::string path,
                              std::optional<std::string> old_path);

}  // namespace git_commit_details
