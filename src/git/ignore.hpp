#pragma once
// Adding an ignore pattern for one file or folder to the repository's ".gitignore" or to its local
// exclude file. The pattern is anchored at the root and escaped so the name matches only itself.

#include <filesystem>
#include <string>

#include "support/result.hpp"

namespace git_ops {

// "/" + the escaped path relative to the root (+ "/" for a folder).
std::string ignore_pattern(std::string_view relative, bool is_folder);

// The page command: appends the pattern and answers it.
Result<std::string> git_ignore(std::string root, std::string path, bool local);

}  // namespace git_ops
