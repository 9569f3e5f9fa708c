#include "support/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/encoding.hpp"
#include "support/entropy.hpp"
#include "support/fd.hpp"
#include "support/fs_temporaries.hpp"

namespace files {
namespace {

Error path_error(const std::filesystem::path& path, int err) { return fail(path.string() + ": " + os_error(err)); }

Result<void> create_parents(const std::filesystem::path& dir, mode_t mode) {
    if (dir.empty()) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return {};
    TRY(create_parents(dir.parent_path(), mode));
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return path_error(dir, errno);
    return {};
}

// Sets the mode and syncs an open file: 0, or the errno of the step that failed.
int finish(int fd, mode_t mode);

}  // namespace

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::string random_suffix() { return digest::hex(entropy::bytes(4)); }

void remove_stale_temporaries(const std::filesystem::path& folder, std::chrono::seconds age) {
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        constexpr std::string_view MARK = ".tmp.";
        if (name.size() <= MARK.size() + 8 || name.compare(name.size() - 8 - MARK.size(), MARK.size(), MARK) != 0 ||
            name.find_first_not_of("0123456789abcdef", name.size() - 8) != std::string::npos)
            continue;
        std::error_code status_error;
        if (!it->is_regular_file(status_error) || it->is_symlink(status_error)) continue;
        auto changed = it->last_write_time(status_error);
        if (status_error || now - changed < age) continue;
        std::filesystem::remove(it->path(), status_error);
    }
}

namespace {

// Where the written temporary file goes: over the target, or only where nothing is yet.
enum class Landing { Replace, NoReplace };

// Renames without replacing anything already at `to`; EEXIST when something is there.
int rename_no_replace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link is just as exclusive.
    if (::link(from, to) != 0) return errno;
    ::unlink(from);
    return 0;
}

// An unnamed file is given its name through /proc (linkat's AT_EMPTY_PATH needs a capability);
// without /proc it could not be named at all, so named temporary files are used instead.
bool unnamed_files_can_be_named() {
    static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    return proc;
}

// Gives the unnamed file open as `fd` the name `to`; EEXIST when something is there, never following a link.
int link_unnamed(int fd, const std::string& to) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The temporary file being written: unnamed (O_TMPFILE) where the folder's file system has them,
// so that a writer killed while it writes leaves nothing behind; else a named sibling "stem.<hex>".
struct Temporary {
    Fd fd;
    std::string name;  // empty while unnamed
};

// Gives an unnamed temporary file a name of its own, exclusively: the name the rename moves.
int name_temporary(Temporary& temp, const std::string& stem) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = stem + "." + random_suffix();
        int err = link_unnamed(temp.fd.get(), name);
        if (err != EEXIST) {
            if (err == 0) temp.name = std::move(name);
            return err;
        }
    }
    return EEXIST;
}

Result<Temporary> open_temporary(const std::filesystem::path& target, const std::string& stem) {
    Temporary temp;
    if (unnamed_files_can_be_named()) {
        std::filesystem::path folder = target.parent_path();
        if (folder.empty()) folder = ".";
        temp.fd = Fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (temp.fd) return temp;
        // A file system without unnamed files (network and FAT file systems, older FUSE): a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return path_error(target, errno);
    }
    for (int attempt = 0; attempt < 8 && !temp.fd; ++attempt) {
        temp.name = stem + "." + random_suffix();
        temp.fd = Fd(::open(temp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!temp.fd && errno != EEXIST) return path_error(target, errno);
    }
    if (!temp.fd) return path_error(target, EEXIST);
    return temp;
}

// The one way a file is written: a temporary file filled by `write`, its mode set, synced, and
// renamed over (or, for NoReplace, to) the target. Whatever fails, the temporary file goes. The
// writer holds a lock on its temporary file until the rename, so one left named by a killed writer
// can be told from one being written (remove_abandoned_temporaries).
Result<void> write_and_rename(const std::filesystem::path& target, const std::string& stem, mode_t mode,
                              Landing landing, const std::function<Result<void>(int fd)>& write) {
    Temporary temp = TRY(open_temporary(target, stem));
    (void)::flock(temp.fd.get(), LOCK_EX | LOCK_NB);  // a fresh file: nobody else can hold it

    Result<void> written = write(temp.fd.get());
    if (written) {
        if (int err = finish(temp.fd.get(), mode)) written = path_error(target, err);
    }
    if (!written) {
        temp.fd.close();
        if (!temp.name.empty()) ::unlink(temp.name.c_str());
        return written;
    }
    int err = 0;
    if (landing == Landing::NoReplace) {
        err = temp.name.empty() ? link_unnamed(temp.fd.get(), target)
                                : rename_no_replace(temp.name.c_str(), target.c_str());
    } else {
        if (temp.name.empty()) err = name_temporary(temp, stem);
        if (err == 0 && ::rename(temp.name.c_str(), target.c_str()) != 0) err = errno;
    }
    if (err != 0) {
        if (!temp.name.empty()) ::unlink(temp.name.c_str());
        return path_error(target, err);
    }
    // The bytes were synced before the rename; closing can no longer lose them.
    temp.fd.reset();
    return {};
}

Result<void> replace_with(const std::filesystem::path& target, const ReplaceOptions& options,
                          const std::function<Result<void>(int fd)>& write) {
    const bool is_private = options.perms == Perms::Private;
    if (options.create_parents) TRY(create_parents(target.parent_path(), is_private ? 0700 : 0755));

    mode_t mode = is_private || options.perms == Perms::KeepOrPrivate ? 0600 : 0644;
    struct stat st {};
    if (!is_private && ::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

    std::string stem = options.temp_stem.empty() ? target.string() + ".tmp" : options.temp_stem.string();
    return write_and_rename(target, stem, mode, Landing::Replace, write);
}

}  // namespace

Result<void> replace(const std::filesystem::path& target, std::string_view bytes, const ReplaceOptions& options) {
    return replace_with(target, options, [&](int fd) -> Result<void> {
        if (!write_all(fd, bytes)) return path_error(target, errno ? errno : EIO);
        return {};
    });
}

Result<void> StreamOut::write(std::string_view bytes) {
    if (!write_all(m_fd, bytes)) return path_error(m_target, errno ? errno : EIO);
    // Only a head start for the disk: the closing fsync is what makes the file durable, so a
    // failure here changes nothing.
    (void)::sync_file_range(m_fd, m_written, static_cast<off_t>(bytes.size()), SYNC_FILE_RANGE_WRITE);
    m_written += static_cast<off_t>(bytes.size());
    return {};
}

Result<void> replace_streamed(const std::filesystem::path& target,
                              const std::function<Result<void>(StreamOut&)>& produce, const ReplaceOptions& options) {
    return replace_with(target, options, [&](int fd) -> Result<void> {
        StreamOut out(fd, target);
        return produce(out);
    });
}

namespace {

int finish(int fd, mode_t mode) {
    if (::fchmod(fd, mode) != 0) return errno;
    if (::fsync(fd) != 0) return errno;
    return 0;
}

}  // namespace

Result<void> write_private(const std::filesystem::path& target, std::string_view bytes,
                           std::filesystem::path temp_stem) {
    return replace(target, bytes, {std::move(temp_stem), Perms::Private, true});
}

// Written like replace() and renamed only where nothing is yet, so a crash never leaves a torn copy
// at the name.
Result<void> create_new(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
    return write_and_rename(target, target.string() + ".tmp", mode, Landing::NoReplace, [&](int fd) -> Result<void> {
        if (!write_all(fd, bytes)) return path_error(target, errno ? errno : EIO);
        return {};
    });
}

void remove_abandoned_temporaries(const std::filesystem::path& temp_stem) {
    std::filesystem::path folder = temp_stem.parent_path();
    if (folder.empty()) folder = ".";
    const std::string prefix = temp_stem.filename().string() + ".";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + 8 || !name.starts_with(prefix) ||
            name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string_view::npos)
            continue;
        Fd fd(::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {
        }, named{};
        if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
        // Locked: a writer is still at it. Free: its writer died before the rename.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::fstatat(::dirfd(dir), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

namespace {

Result<void> write_all_at(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(os_error(n < 0 ? errno : EIO));
        bytes.remove_prefix(static_cast<size_t>(n));
        offset += n;
    }
    return {};
}

// Takes the space for the file's first `length` bytes without changing its size or a byte of it:
// 0, or the errno that stopped it (EOPNOTSUPP where the file system cannot reserve).
int reserve(int fd, const struct stat& before, off_t length) {
    if (length == 0) return 0;
    int rc = 0;
    do rc = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return 0;
    int err = errno;
    if (err == ENOSYS || err == EINVAL) return EOPNOTSUPP;
    // A reservation that ran short keeps what it took past the end on some file systems (ext4):
    // cutting at the same size gives it back, and the bytes stay as they were.
    struct stat after {};
    if (err != EOPNOTSUPP && ::fstat(fd, &after) == 0 && after.st_blocks > before.st_blocks)
        (void)::ftruncate(fd, before.st_size);
    return err;
}

// Replaces the bytes of an open regular file in place (the same inode), without syncing: the space
// the new bytes need is taken before the first byte changes, and the file is cut to its new length
// last. The system's message on failure.
Result<void> overwrite_in_place(int fd, std::string_view bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(os_error(errno));
    const auto old_size = st.st_size;
    const auto new_size = static_cast<off_t>(bytes.size());
    std::string_view head = bytes;
    if (int err = reserve(fd, st, new_size); err == EOPNOTSUPP) {
        // Nothing to reserve with: the bytes past the old end go first, so a shortage shows while
        // the old bytes are whole, and the size they grew is taken back.
        if (new_size > old_size) {
            head = bytes.substr(0, static_cast<size_t>(old_size));
            if (auto tail = write_all_at(fd, bytes.substr(head.size()), old_size); !tail) {
                (void)::ftruncate(fd, old_size);
                return tail;
            }
        }
    } else if (err != 0) {
        return fail(os_error(err));
    }
    TRY(write_all_at(fd, head, 0));
    if (new_size < old_size && ::ftruncate(fd, new_size) != 0) return fail(os_error(errno));
    return {};
}

Result<void> overwrite_path(const std::filesystem::path& target, std::string_view bytes) {
    // O_NONBLOCK: a pipe put there meanwhile must not block the open; it is refused below.
    Fd fd(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return path_error(target, errno);
    if (!S_ISREG(st.st_mode)) return fail(target.string() + ": not a regular file");
    if (auto written = overwrite_in_place(fd.get(), bytes); !written)
        return fail(target.string() + ": " + written.error());
    if (::fsync(fd.get()) != 0 || fd.close() != 0) return path_error(target, errno);
    return {};
}

// Gives the open temporary file the owner and group of `old`: 0, or why it cannot have them.
int carry_owner(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return errno;
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) return 0;
    return ::fchown(fd, old.st_uid, old.st_gid) == 0 ? 0 : errno;
}

}  // namespace

Result<void> save(const std::filesystem::path& target, std::string_view bytes, mode_t new_mode) {
    const std::string stem = target.string() + ".tmp";
    remove_abandoned_temporaries(stem);
    auto write_bytes = [&](int fd) -> Result<void> {
        if (!write_all(fd, bytes)) return path_error(target, errno ? errno : EIO);
        return {};
    };
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0)
        return write_and_rename(target, stem, new_mode, Landing::Replace, write_bytes);
    if (old.st_nlink == 1) {
        bool begun = false;
        bool refused = false;
        auto replaced =
            write_and_rename(target, stem, old.st_mode & 07777, Landing::Replace, [&](int fd) -> Result<void> {
                begun = true;
                if (int err = carry_owner(fd, old)) {
                    refused = true;
                    return path_error(target, err);
                }
                return write_bytes(fd);
            });
        if (replaced || (begun && !refused)) return replaced;
    }
    // Other names share the file, a new file could not have its owner and group, or the folder
    // takes no new file: the file itself is written.
    return overwrite_path(target, bytes);
}

Result<void> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return path_error(path, errno);
    return {};
}

namespace {

enum class Longer { TooLarge, Cut };  // what a file longer than the limit comes to

ReadOutcome read_bounded(const char* path, std::string& out, std::size_t limit, int dir_fd, Longer longer) {
    using Status = ReadOutcome::Status;
    struct stat st {};
    if (::fstatat(dir_fd, path, &st, 0) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return {Status::NotRegular};
    // O_NONBLOCK: a file swapped for a named pipe since the check above must not hang the reader.
    Fd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd || ::fstat(fd.get(), &st) != 0) return {Status::Failed, errno};
    if (S_ISDIR(st.st_mode)) return {Status::Failed, EISDIR};
    if (!S_ISREG(st.st_mode)) return {Status::NotRegular};
    const bool refuse_longer = longer == Longer::TooLarge;
    if (refuse_longer && static_cast<std::uint64_t>(st.st_size) > limit) return {Status::TooLarge};

    // One byte past the limit shows a file that grew while it was read. Files of /proc report size 0.
    const std::size_t cap = refuse_longer && limit < SIZE_MAX ? limit + 1 : limit;
    out.resize(std::min(std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096), cap));
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            if (got == cap) break;
            out.resize(out.size() < cap / 2 ? out.size() * 2 : cap);
        }
        ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {Status::Failed, errno};
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    if (got > limit) return {Status::TooLarge};
    return {Status::Read};
}

}  // namespace

ReadOutcome read_regular(const char* path, std::string& out, std::size_t limit, int dir_fd) {
    return read_bounded(path, out, limit, dir_fd, Longer::TooLarge);
}

ReadOutcome read_head(const char* path, std::string& out, std::size_t limit, int dir_fd) {
    return read_bounded(path, out, limit, dir_fd, Longer::Cut);
}

Result<std::string> read_all(const std::filesystem::path& path) {
    std::string out;
    ReadOutcome read = read_regular(path.c_str(), out);
    if (read.status == ReadOutcome::Status::NotRegular) return fail(path.string() + ": not a regular file");
    if (!read) return path_error(path, read.error);
    return out;
}

}  // namespace files
