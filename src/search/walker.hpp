#pragma once
// The parallel directory walker behind the file index. It honours ignore files the way git does
// (".gitignore" and the repository's info/exclude only inside a repository, ".ignore" everywhere,
// the root's ancestor folders included, no global excludes file) and applies the index's fixed
// settings: no dot-folders and no folders of the skip list, no symbolic links followed, depth 15,
// files up to 2 MiB, binary extensions left out, at most 100,000 files.
//
// Precedence for one entry, first decision wins:
//   1. ".ignore" files, the nearest folder's first;
//   2. ".gitignore" files, the nearest folder's first, up to the repository's top folder;
//   3. the repository's ".git/info/exclude".
// Within one file the last matching line decides, and "!" lines re-include.

#include <string>
#include <string_view>
#include <vector>

namespace search_walk {

inline constexpr unsigned MAX_DEPTH = 15;
inline constexpr unsigned long long MAX_FILE_SIZE = 2 * 1024 * 1024;
inline constexpr std::size_t MAX_WALKED_FILES = 100'000;
inline constexpr unsigned MAX_WALK_THREADS = 12;

// The paths of the root's indexable files, in no particular order; each is the root as given joined
// with the file's path below it. A root that cannot be read gives none.
std::vector<std::string> walk_files(const std::string& root);

// Exposed for tests: the folder filter and the extension rule.
bool skipped_folder(std::string_view name);
bool binary_extension(std::string_view file_name);

}  // namespace search_walk
