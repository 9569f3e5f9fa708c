#pragma once
// Refuses repositories whose own configuration (local and worktree scopes, includes followed) would
// make git start a program: file-system monitor hooks, external diff programs and text converters,
// clean/smudge/process filters other than the standard Git LFS ones, merge drivers, credential
// helpers, ssh/ask-pass/proxy/signing programs, pack programs of remotes and the "always" protocol
// policy that lets remote URLs run commands. The user's and the system's configuration are the
// user's own choice and are not examined.
//
// A verdict is reused for under 5 seconds while ".git/config" and ".git/config.worktree" keep their
// modification times; only folders whose ".git" is a directory are cached.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git::config_guard {

// None when git may run in `repo`; otherwise the refusal message. Called with GIT_LOCK held.
std::optional<std::string> check(const std::filesystem::path& repo);

// The verdict on one setting of the repository's own scopes: the refusal message, or none.
std::optional<std::string> refusal(std::string_view name, std::string_view value);

// Keeps "diff" and "status" out of submodules, whose configuration the guard never sees.
std::vector<std::string> with_submodules_ignored(const std::vector<std::string>& args);

}  // namespace git::config_guard
