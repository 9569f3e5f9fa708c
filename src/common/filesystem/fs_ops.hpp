#pragma once
// The file tree's path rule and its building blocks for changes: existence checks, recursive copy,
// component-wise path comparisons and the launchable-file test.

#include <string>
#include <string_view>

#include "support/result.hpp"

namespace fs_ops {

inline constexpr std::string_view PATH_RULE = "Path must be absolute and contain no \"..\"";
inline constexpr std::string_view NUL_IN_PATH = "Path must not contain a NUL character";

// The path unchanged when it is absolute, holds no NUL and has no "." or ".." component ("dir/."
// names the folder itself, so a change through it would act on the folder).
Result<std::string> checked(const std::string& path);
// Fails with NUL_IN_PATH when the path holds a NUL: the system would cut it there and act on another path.
Result<void> no_nul(std::string_view path);

// "\"{}\" already exists" with the path's last component, or "item" when it has none.
std::string already_exists(std::string_view path);
// Fails with already_exists when the path's status can be read (symbolic links followed).
Result<void> must_not_exist(const std::string& path);

// Copies a file or a folder tree; links are left out; the first failure ends the copy and removes
// the files and folders it had created.
Result<void> copy_recursive(const std::string& from, const std::string& to);

// Creates the folder and its missing ancestors (mode 0777 before the mask); an errno or 0.
int make_dirs(const std::string& path);

// Equal component by component ("/a//b" and "/a/b/" are "/a/b").
bool same_path(std::string_view a, std::string_view b);
// Whether `path` begins with every component of `prefix`.
bool starts_with_path(std::string_view path, std::string_view prefix);
// The path without its trailing slashes ("/" stays "/"). "link/" names what a link points to, so
// a change decided on it would act on the target; every change of an entry looks at this form.
std::string entry_path(std::string_view path);
// The path's last component, or empty when it has none (the root).
std::string_view last_component(std::string_view path);
// The folder that holds the path; the path itself when it has none.
std::string parent_or_self(std::string_view path);

// A regular file (links followed) whose extension is one of the 20 executable or script types.
bool is_launchable(const std::string& path);

}  // namespace fs_ops
