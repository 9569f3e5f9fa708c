#pragma once
// Writing the files the system owns: never in place. A temporary sibling (the caller's stem plus a
// random suffix, created O_EXCL|O_NOFOLLOW so no planted link or second writer can interfere) is
// written, synced and renamed over the target, so a crash leaves the old file or the new one.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace files {

enum class Perms {
    KeepOrDefault,  // the replaced file's mode, or 0644 for a new file
    KeepOrPrivate,  // the replaced file's mode, or 0600 for a new file (other tools' files)
    Private,        // 0600
};

struct ReplaceOptions {
    std::filesystem::path temp_stem;  // empty: the target's path + ".tmp"
    Perms perms = Perms::KeepOrDefault;
    bool create_parents = false;  // missing parents are created (0700 for Private files)
};

Result<void> replace(const std::filesystem::path& target, std::string_view bytes, const ReplaceOptions& options = {});

// A private file: parents created 0700, the file 0600.
Result<void> write_private(const std::filesystem::path& target, std::string_view bytes,
                           std::filesystem::path temp_stem = {});

// Creates a file that must not exist yet (no link at its name is followed) with exactly `mode`;
// for copies kept once, such as backups. "File exists (os error 17)" when something is there.
Result<void> create_new(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

// Deletes a file; a missing one counts as deleted. "{path}: {error}" otherwise.
Result<void> remove_file(const std::filesystem::path& path);

// Writes every byte to a blocking descriptor, retrying interrupted writes; the system's message on failure.
Result<void> write_all(int fd, std::string_view bytes);

// The whole file; "No such file or directory (os error 2)" style errors.
Result<std::string> read_all(const std::filesystem::path& path);

// The system's message for an errno value: "Permission denied (os error 13)".
std::string os_error(int err);

// Eight random lower-case hex digits.
std::string random_suffix();

// Removes the temporary siblings that replace() leaves behind when the process dies between
// creating and renaming one: regular files in `folder` named "….tmp.<8 hex digits>" and last
// changed more than `age` ago (a younger one may belong to a save in progress).
void remove_stale_temporaries(const std::filesystem::path& folder, std::chrono::seconds age);

}  // namespace files
