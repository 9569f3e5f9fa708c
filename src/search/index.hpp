#pragma once
// The file index: one cached, sorted, capped list of the searchable files of the root walked last,
// reused for under 30 seconds while no file-tree change has made it stale.
//
// State: INDEX (the one slot, its own mutex), GEN (bumped only by refresh_in_background), WALK
// (held for a whole walk, so one walk runs at a time). Lock order: WALK before INDEX.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace search_walk {

using FileList = std::shared_ptr<const std::vector<std::string>>;

inline constexpr std::size_t MAX_INDEXED_FILES = 20'000;
inline constexpr long long REUSE_SECONDS = 30;

// The root's file list, reused or newly walked; never fails (an unreadable root gives none).
FileList files_for(const std::string& root);
// The cached list when it may be reused for this root.
std::optional<FileList> current(const std::string& root);
// Makes the index stale and rebuilds it for its root on a thread of its own.
void refresh_in_background();

// The walk with its ordering and cap.
std::vector<std::string> walk(const std::string& root);

// Roots equal component by component ("/p/app", "/p/app/" and "/p//app" are one root).
bool same_root(std::string_view a, std::string_view b);
// Path order: component by component, bytes within a component, a leading part first.
bool path_less(std::string_view a, std::string_view b);
// The path below `root` when it starts with root's components, else the whole path.
std::string_view below_root(std::string_view path, std::string_view root);

}  // namespace search_walk

namespace search {

// The number of files in the root's index, or "Not a directory: {}".
Result<std::uint64_t> refresh_index(const std::string& root);

}  // namespace search
