#pragma once
// Refuses repositories whose own configuration (local and worktree scopes) would make git start a
// program: file-system monitor hooks, external diff programs and text converters, clean/smudge/
// process filters other than the standard Git LFS ones, merge drivers, credential helpers,
// ssh/ask-pass/proxy/signing programs and key commands, alternate-ref commands, pack programs of
// remotes and protocol policies that admit the "ext" transport (its URLs run commands); or work on
// another folder's files (a "core.worktree" outside the repository). Every file an include names is
// examined whatever its condition, since a condition that fails now can hold after a switch. The
// user's and the system's configuration are the user's own choice and are not examined. A command
// that can descend into submodules (fetch, pull, push, checkout …) also has the configuration of
// every submodule's own git directory checked, since git reads it there.
//
// Before anything else, the git files that git opens on every run (HEAD and the loose branch it
// names, config, commondir, packed-refs, index, info/attributes, objects/info/alternates) must be
// regular files: a named pipe among them would keep git, and the runner's lock, waiting for ever.
// So must every other entry of the git folder outside its object store (git_folder.hpp); that walk
// is reused while the folders it read are unchanged.
//
// A verdict is reused for under 5 seconds while ".git/HEAD" says the same and every file it was
// drawn from keeps its modification time: ".git/config", ".git/config.worktree", each included
// file and, for submodules, their files and the folders they were found in. Only folders whose
// ".git" is a directory are cached.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git::config_guard {

enum class Reach : unsigned char { Repository, WithSubmodules };

// What a run with these git arguments can read: WithSubmodules for the commands that can descend
// into submodules.
Reach reach_of(const std::vector<std::string>& args);

// None when git may run in `repo`; otherwise the refusal message. Called with GIT_LOCK held.
std::optional<std::string> check(const std::filesystem::path& repo, Reach reach = Reach::Repository);

// The verdict on one setting of the repository's own scopes: the refusal message, or none.
std::optional<std::string> refusal(std::string_view name, std::string_view value);

// Keeps "diff" and "status" out of submodules, whose configuration the guard never sees.
std::vector<std::string> with_submodules_ignored(const std::vector<std::string>& args);

}  // namespace git::config_guard
