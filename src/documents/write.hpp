#pragma once
// Reading a document for a pane and saving a provider's new bytes back. A save is guarded: the file
// must still be the version the page read (its SHA-256), before and once the new bytes are ready, a
// private copy of the old file goes to "document-backups" (0700, each copy 0600) first, and the new
// bytes are saved by the one writer of the user's files (files::save), which keeps the document the
// same file, all under fs_cmds::WRITE_LOCK. A failed save leaves the document as it was.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace documents {

inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = 33554432;

Result<std::string> read_snapshot(const std::string& path, std::uint64_t max_bytes);

}  // namespace documents

namespace documents::write {

inline constexpr std::size_t BACKUPS_PER_DOCUMENT = 5;
inline constexpr std::size_t BACKUPS_IN_FOLDER = 200;

struct WriteError {
    enum class Kind : unsigned char { Conflict, Busy, Other };
    Kind kind = Kind::Other;
    std::string text;  // for Other
    std::string message() const;
};

Result<std::string> current_version(const std::filesystem::path& path);
std::string digest(std::string_view bytes);
// The backup's name: "{ms since 1970, 15 digits}-{12 hex of the lower-cased path}-{last 60 of the name}".
// A save whose millisecond already names a backup of the document takes the next free one.
std::string backup_name(const std::filesystem::path& canonical, std::uint64_t millis);

// The new version, or the failure.
struct Saved {
    bool ok = false;
    std::string version;
    WriteError error;
};
Saved write(const std::string& path, const std::string& expected_version, std::string_view bytes,
            const std::filesystem::path& backups);

// Tests only: runs between writing the temporary file and the second version check.
void set_before_second_check(std::function<void()> hook);
// Tests only: the milliseconds a backup is named by (empty: the system clock).
void set_clock(std::function<std::uint64_t()> millis);

}  // namespace documents::write
