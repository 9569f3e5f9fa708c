#pragma once
// Writing the files the system owns: never in place. A temporary file is written, synced and
// renamed over the target, so a crash leaves the old file or the new one. Where the file system has
// unnamed files (O_TMPFILE) it gets its name only once complete, so a writer killed meanwhile leaves
// nothing; that name (elsewhere the file's name from the start) is the caller's stem plus a random
// suffix, taken exclusively so that no planted link or second writer can interfere.
// Saving the user's files (save): they stay the same file, in place where a new one would differ.

#include <fcntl.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// The temporary file of replace_streamed. The producer hands it the file's bytes in order, in good
// chunks: each is written and its write-back to disk starts at once, so the disk works while the
// rest is produced and the closing fsync waits only for the tail.
class StreamOut {
public:
    Result<void> write(std::string_view bytes);

private:
    friend Result<void> replace_streamed(const std::filesystem::path&, const std::function<Result<void>(StreamOut&)>&,
                                         const ReplaceOptions&);
    StreamOut(int fd, const std::filesystem::path& target) : m_fd(fd), m_target(target) {}
    int m_fd;
    const std::filesystem::path& m_target;
    off_t m_written = 0;
};

// replace() for a large file made piece by piece, never whole in memory; the producer's failure is
// answered as it stands.
Result<void> replace_streamed(const std::filesystem::path& target,
                              const std::function<Result<void>(StreamOut&)>& produce, const ReplaceOptions& options);

// A private file: parents created 0700, the file 0600.
Result<void> write_private(const std::filesystem::path& target, std::string_view bytes,
                           std::filesystem::path temp_stem = {});

// Creates a file that must not exist yet (no link at its name is followed) with exactly `mode`;
// for copies kept once, such as backups. "File exists (os error 17)" when something is there.
Result<void> create_new(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

// Saves a file the user edits so that it stays the same file: owner, group, mode, extended
// attributes (its ACL among them) and its other names (hard links) are kept. A file with one name
// whose owner, group and attributes a new file can be given is replaced as above. Any other, or one
// in a folder that takes no new file or lets no name go (immutable, append-only), is overwritten in
// place: its earlier bytes and the new ones are first kept in the data folder (unfinished_saves.hpp),
// then the space the new bytes need is taken before the first byte changes, so a full disk fails
// the save and leaves the file as it was. A missing file is created with `new_mode`. The temporary files a save
// names are recorded in the data folder ("<device> <inode>\n<absolute path>" a record), and only
// those that a killed save left are removed, never a file by its name. A file capability
// (security.capability), which written bytes lose, is set again after them. `last_check`, when
// given, runs once the new bytes are ready and before they take the file's place: its failure is
// the save's, and the file stays as it was. A save that finishes lets go of the earlier versions
// kept by saves of the file that were stopped midway; one that would write back the very bytes
// such a stop left (other than the whole text that save was writing) writes nothing and lets
// nothing go. Failures are "{path}: {error}".
using LastCheck = std::function<Result<void>()>;
Result<void> save(const std::filesystem::path& target, std::string_view bytes, mode_t new_mode,
                  const LastCheck& last_check = {});

// Replaces the bytes of an open regular file in place (the same inode), without syncing: the space
// the new bytes need is taken before the first byte changes, and the file is cut to its new length
// last. The system's message on failure.
Result<void> overwrite_in_place(int fd, std::string_view bytes);

// An extended attribute of a file (its POSIX ACL is one, "system.posix_acl_access").
struct Attribute {
    std::string name;
    std::string value;
};

// The extended attributes of an open file; none where its file system has none. The system's
// message when they cannot be read.
Result<std::vector<Attribute>> attributes_of(int fd);

// Gives the open file exactly the attributes `wanted`: those it has beyond them go. An attribute
// already equal is left alone (some are the system's to set, such as a security label).
// `failed(name, errno)` hears each one that could not be set or taken away, and answers whether to
// go on.
void give_attributes(int fd, const std::vector<Attribute>& wanted,
                     const std::function<bool(const std::string& name, int err)>& failed);

// Deletes a file; a missing one counts as deleted. "{path}: {error}" otherwise.
Result<void> remove_file(const std::filesystem::path& path);

// Writes every byte to a blocking descriptor, retrying interrupted writes; the system's message on failure.
Result<void> write_all(int fd, std::string_view bytes);

// What reading a whole regular file came to.
struct ReadOutcome {
    enum class Status : unsigned char { Read, NotRegular, TooLarge, Failed };
    Status status = Status::Read;
    int error = 0;  // errno when Failed
    explicit operator bool() const { return status == Status::Read; }
};

// The one way the system reads a whole file: `path` (relative to `dir_fd` unless absolute) into
// `out`, reusing its storage, at most `limit` bytes. Pipes, sockets and devices are refused before
// they are opened, so a read never blocks on them or wakes one; a folder fails with EISDIR. `out`
// is unspecified unless the outcome is Read.
ReadOutcome read_regular(const char* path, std::string& out, std::size_t limit = SIZE_MAX, int dir_fd = AT_FDCWD);

// The first `limit` bytes of a regular file (all of a shorter one), refused and failing as
// read_regular does; never TooLarge.
ReadOutcome read_head(const char* path, std::string& out, std::size_t limit, int dir_fd = AT_FDCWD);

// The whole regular file; "{path}: No such file or directory (os error 2)" style errors.
Result<std::string> read_all(const std::filesystem::path& path);

// The system's message for an errno value: "Permission denied (os error 13)".
std::string os_error(int err);

// Makes a folder the program keeps, and everything in it, private: group and other access is taken
// off each folder and file the user owns (the owner's own bits stay), links are not followed, and a
// missing folder is created 0700 with its missing parents. What the engine and the program wrote
// with their default mode (0755 folders, 0644 files) is readable by no one else afterwards.
void make_private(const std::filesystem::path& folder);

// Creates a folder only the program reads, with its missing parents, each 0700; folders that exist
// keep their mode. Fails as std::filesystem::create_directories does.
void create_private_folders(const std::filesystem::path& folder, std::error_code& error);

// Eight random lower-case hex digits.
std::string random_suffix();

// Removes the temporary siblings that replace() leaves behind when the process dies between
// creating and renaming one: regular files in `folder` named "….tmp.<8 hex digits>" and last
// changed more than `age` ago (a younger one may belong to a save in progress).
void remove_stale_temporaries(const std::filesystem::path& folder, std::chrono::seconds age);

}  // namespace files
