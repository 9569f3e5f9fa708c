#pragma once
// The page's web files, packed at build time (cmake/pack_page.py) into one blob: a little-endian
// u32 table size, the JSON table {"/path": [offset, size, rawSize, mime]}, then every file
// Brotli-compressed. The program links the blob as read-only data; files are decompressed on request.

#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace page_files {

struct File {
    std::string bytes;
    std::string mime;
};

// Reads the blob's table of files; once, while the application context is built, before any read.
// The blob must outlive every read.
Result<void> load_index(std::string_view blob);

// The decompressed file at `path` ("/index.html"); nothing when the page has no such file or its
// bytes do not decompress. Safe from any thread after load_index().
std::optional<File> read(std::string_view path);

}  // namespace page_files
