#pragma once
// New documents from a provider's blank template, inside the terminal's project folder only.
//
// Missing folders (at most 8, counted before any is made) and the file are made relative to the
// opened parent folder's handle (mkdirat, then openat O_CREAT|O_EXCL|O_NOFOLLOW), so a folder
// swapped for a link in between cannot put the file outside the project; an existing file is never
// overwritten. The new file is then opened again through the project scope and handed to the page.
// Folders made before a later failure stay; nothing is retried.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "plugins/files/file_runtime.hpp"
#include "plugins/files/file_scope.hpp"

namespace plugins::file_create {

inline constexpr std::size_t MAX_NEW_FOLDERS = 8;

file_scope::FileResult<nlohmann::json> create(const file_runtime::Scope& scope, std::string_view path);

// The folder at `folder` (inside the project), made with its missing parents.
file_scope::FileResult<file_scope::AuthorizedFile> ensure_directory(const file_scope::ProjectScope& project,
                                                                    const std::string& folder);

// Creates `name` in the opened folder exclusively, writes the bytes and flushes them.
file_scope::FileResult<void> write_new(const file_scope::AuthorizedFile& folder, const std::string& name,
                                       std::string_view bytes);

}  // namespace plugins::file_create
