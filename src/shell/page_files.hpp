#pragma once
// The page's web files, packed at build time into one Brotli-compressed blob linked into the
// program (read-only data). Files are decompressed on request.

#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace page_files {

struct File {
    std::string bytes;
    std::string mime;
};

// Reads the blob's table of files; called once while the application context is built.
Result<void> load_index();

// The decompressed file at `path` ("/index.html"); nothing when the page has no such file.
std::optional<File> read(std::string_view path);

}  // namespace page_files
