#pragma once
// A provider folder read into memory: every regular file below it with its relative path and
// bytes, sorted by path in byte order, with the approval hash that proves later that an installed
// copy is the one the user reviewed. Hidden names are skipped; links, deep nesting and more than
// 512 files or 32 MiB are refused.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace documents::bundle {

using Files = std::vector<std::pair<std::string, std::string>>;  // (relative path, bytes)

inline constexpr std::size_t MAX_FILES = 512;
inline constexpr std::size_t MAX_BYTES = 33554432;
inline constexpr int MAX_DEPTH = 7;

struct Bundle {
    Files files;
    std::string hash;

    // Writes every file below `folder`, private like the rest of the provider store: missing
    // folders 0700, files 0600.
    Result<void> write_to(const std::filesystem::path& folder) const;
    std::uint64_t bytes() const;
};

Result<Bundle> read(const std::filesystem::path& folder);
// SHA-256 over, per file in the given order: path, 0x00, the hex SHA-256 of the bytes, 0x0A.
std::string hash(const Files& files);
std::string too_large();

}  // namespace documents::bundle
