#include "support/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "support/encoding.hpp"
#include "support/entropy.hpp"
#include "support/fd.hpp"
#include "support/fs_temporaries.hpp"
#include "support/paths.hpp"
#include "support/unfinished_saves.hpp"

namespace files {
namespace {

Error path_error(const std::filesystem::path& path, int err) { return fail(path.string() + ": " + os_error(err)); }

// Creates `dir` and its missing parents with `mode`, leaving those that exist as they are: 0, or
// the errno of the folder named in `failed`.
int make_folders(const std::filesystem::path& dir, mode_t mode, std::filesystem::path& failed) {
    if (dir.empty()) return 0;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return 0;
    if (int err = make_folders(dir.parent_path(), mode, failed)) return err;
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
        failed = dir;
        return errno;
    }
    return 0;
}

Result<void> create_parents(const std::filesystem::path& dir, mode_t mode) {
    std::filesystem::path failed;
    if (int err = make_folders(dir, mode, failed)) return path_error(failed, err);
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

void create_private_folders(const std::filesystem::path& folder, std::error_code& error) {
    error.clear();
    std::filesystem::path failed;
    if (int err = make_folders(folder, 0700, failed)) {
        error.assign(err, std::generic_category());
        return;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        error = std::make_error_code(std::errc::not_a_directory);
}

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

// Whether a writer notes the names of its temporary files in the data folder, so that what a
// killed writer left in a user's folder can be told from the user's own files (save does).
enum class Recorded { No, Yes };

// The temporary file being written: unnamed (O_TMPFILE) where the folder's file system has them,
// so that a writer killed while it writes leaves nothing behind; else a named sibling "stem.<hex>".
struct Temporary {
    Fd fd;
    std::string name;  // empty while unnamed
    Recorded recorded = Recorded::No;
    Fd record;  // held locked while the temporary file has its name
    std::string record_path;
};

std::filesystem::path temporaries_folder() { return paths::app_data_dir() / "save-temporaries"; }

// Notes in the data folder that the file open as `temp.fd` is ours and is about to be (or has just
// been) named `name`: its device, inode and absolute path. A record that cannot be written leaves a
// killed writer's file in place, never another's removed, so it does not stop the write.
void record_temporary(Temporary& temp, const std::string& name) {
    struct stat st {};
    if (temp.recorded == Recorded::No || ::fstat(temp.fd.get(), &st) != 0) return;
    std::filesystem::path folder = temporaries_folder();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno == ENOENT) {
        std::error_code ignored;
        create_private_folders(folder, ignored);
    }
    std::string path = folder / (random_suffix() + random_suffix());
    Fd record(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!record || ::flock(record.get(), LOCK_EX | LOCK_NB) != 0) return;
    std::string text =
        std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n" + std::filesystem::absolute(name).string();
    if (!write_all(record.get(), text)) {
        ::unlink(path.c_str());
        return;
    }
    temp.record = std::move(record);
    temp.record_path = std::move(path);
}

void drop_record(Temporary& temp) {
    if (temp.record_path.empty()) return;
    ::unlink(temp.record_path.c_str());
    temp.record.reset();
    temp.record_path.clear();
}

// Gives an unnamed temporary file a name of its own, exclusively: the name the rename moves.
int name_temporary(Temporary& temp, const std::string& stem) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = stem + "." + random_suffix();
        record_temporary(temp, name);
        int err = link_unnamed(temp.fd.get(), name);
        if (err != 0) drop_record(temp);
        if (err != EEXIST) {
            if (err == 0) temp.name = std::move(name);
            return err;
        }
    }
    return EEXIST;
}

Result<Temporary> open_temporary(const std::filesystem::path& target, const std::string& stem, Recorded recorded) {
    Temporary temp;
    temp.recorded = recorded;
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
    // Named from the start: a writer killed before this record leaves its file, unclaimed.
    record_temporary(temp, temp.name);
    return temp;
}

// The one way a file is written: a temporary file filled by `write`, its mode set, synced, and
// renamed over (or, for NoReplace, to) the target. Whatever fails, the temporary file goes. The
// writer holds a lock on its temporary file until the rename, so one left named by a killed writer
// can be told from one being written (remove_abandoned_temporaries).
Result<void> write_and_rename(const std::filesystem::path& target, const std::string& stem, mode_t mode,
                              Landing landing, const std::function<Result<void>(int fd)>& write,
                              Recorded recorded = Recorded::No) {
    Temporary temp = TRY(open_temporary(target, stem, recorded));
    (void)::flock(temp.fd.get(), LOCK_EX | LOCK_NB);  // a fresh file: nobody else can hold it

    Result<void> written = write(temp.fd.get());
    if (written) {
        if (int err = finish(temp.fd.get(), mode)) written = path_error(target, err);
    }
    if (!written) {
        temp.fd.close();
        if (!temp.name.empty()) ::unlink(temp.name.c_str());
        drop_record(temp);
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
        drop_record(temp);
        return path_error(target, err);
    }
    drop_record(temp);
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

constexpr const char* CAPABILITY = "security.capability";

// The file capability of an open file, which every write takes away (the kernel drops it so that
// changed bytes never run with the old rights): nothing when it has none.
std::optional<std::string> capability_of(int fd) {
    std::string value(64, '\0');
    for (;;) {
        ssize_t n = ::fgetxattr(fd, CAPABILITY, value.data(), value.size());
        if (n >= 0) return value.substr(0, static_cast<std::size_t>(n));
        if (errno != ERANGE) return std::nullopt;
        value.resize(value.size() * 4);
    }
}

int set_capability(int fd, const std::optional<std::string>& capability) {
    if (!capability) return 0;
    return ::fsetxattr(fd, CAPABILITY, capability->data(), capability->size(), 0) == 0 ? 0 : errno;
}

Result<void> overwrite_bytes(int fd, std::string_view bytes) {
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

}  // namespace

Result<void> overwrite_in_place(int fd, std::string_view bytes) {
    const auto capability = capability_of(fd);
    TRY(overwrite_bytes(fd, bytes));
    if (int err = set_capability(fd, capability)) return fail(os_error(err));
    return {};
}

namespace {

// Writes the file in place, its earlier bytes kept in the data folder until the new ones are
// synced: a save stopped midway can be undone (unfinished_saves), one that fails is undone at once.
Result<void> overwrite_kept(const std::filesystem::path& target, std::string_view bytes, const LastCheck& last_check) {
    // O_NONBLOCK: a pipe put there meanwhile must not block the open; it is refused below. Read
    // too: the earlier bytes are copied from the very file that is then written.
    Fd fd(::open(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return path_error(target, errno);
    if (!S_ISREG(st.st_mode)) return fail(target.string() + ": not a regular file");
    // Writing takes the file capability away; one this user may not set again is refused first.
    if (int err = set_capability(fd.get(), capability_of(fd.get())))
        return fail(target.string() + ": its file capabilities (security.capability) could not be kept: " +
                    os_error(err) + ". The file was not changed.");
    auto kept = KeptCopy::keep(target, fd.get(), bytes);
    if (!kept) return fail(target.string() + ": " + kept.error());
    if (last_check) {
        if (auto checked = last_check(); !checked) {
            kept->cancel();
            return checked;
        }
    }
    auto written = overwrite_in_place(fd.get(), bytes);
    if (written && ::fsync(fd.get()) != 0) written = fail(os_error(errno));
    if (!written) {
        std::string message = target.string() + ": " + written.error();
        if (!kept->put_back(fd.get()))
            message += ". The earlier version is kept, and Quillmark offers to put it back when it starts again.";
        return fail(std::move(message));
    }
    kept->release();
    if (fd.close() != 0) return path_error(target, errno);
    return {};
}

// Gives the open temporary file the owner and group of `old`: 0, or why it cannot have them.
int carry_owner(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return errno;
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) return 0;
    return ::fchown(fd, old.st_uid, old.st_gid) == 0 ? 0 : errno;
}

// The names of a file's extended attributes (ACLs among them), by `list` over a growing buffer:
// none where the file system has no attributes; empty and the errno when they cannot be read.
template <typename List>
std::vector<std::string> attribute_names(List list, int& err) {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = list(buffer.data(), buffer.size());
        if (n >= 0) {
            std::vector<std::string> names;
            for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
                names.emplace_back(buffer.c_str() + at);
                at += names.back().size() + 1;
            }
            return names;
        }
        if (errno == ERANGE) {
            ssize_t needed = list(nullptr, 0);
            buffer.assign(needed > 0 ? static_cast<std::size_t>(needed) : buffer.size() * 2, '\0');
            continue;
        }
        err = errno == ENOTSUP ? 0 : errno;
        return {};
    }
}

// One attribute's value, read by `get`; nullopt with the errno in `err` when it cannot be.
template <typename Get>
std::optional<std::string> attribute_value(Get get, int& err) {
    std::string value(256, '\0');
    for (;;) {
        ssize_t n = get(value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return value;
        }
        if (errno != ERANGE) break;
        ssize_t needed = get(nullptr, 0);
        if (needed < 0) break;
        value.assign(static_cast<std::size_t>(needed) + 1, '\0');
    }
    err = errno;
    return std::nullopt;
}

// Gives the open temporary file exactly the extended attributes of the file at `old` (its POSIX
// ACL among them): those the new file got from its folder (a default ACL) and the old one lacks
// are removed. 0, or why they cannot all be carried over.
int carry_attributes(int fd, const std::filesystem::path& old, std::optional<std::string>& capability) {
    int err = 0;
    auto names = attribute_names([&](char* b, std::size_t n) { return ::listxattr(old.c_str(), b, n); }, err);
    if (err != 0) return err;
    std::vector<Attribute> wanted;
    for (auto& name : names) {
        auto value =
            attribute_value([&](char* b, std::size_t n) { return ::getxattr(old.c_str(), name.c_str(), b, n); }, err);
        if (!value) return err;
        // Set now, so a file that could not have it is refused before its bytes are written, and
        // again after them, which take it away.
        if (name == CAPABILITY) capability = value;
        wanted.push_back({std::move(name), std::move(*value)});
    }
    give_attributes(fd, wanted, [&](const std::string&, int failure) {
        err = failure;
        return false;
    });
    return err;
}

// A folder flagged append-only or immutable (chattr +a, +i) lets no name be removed or replaced:
// a temporary file put there could neither replace the file nor be taken away again.
bool keeps_every_name(const std::filesystem::path& folder) {
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    if (!dir || ::ioctl(dir.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// Removes what a killed save left in a user's folder: only the temporary files that a save recorded
// in the data folder as its own, that are still that very file (device and inode) and that no
// living writer holds. A record whose file is gone goes too; a user's file of a like name is never
// touched.
void remove_recorded_temporaries() {
    std::filesystem::path folder = temporaries_folder();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view record_name = entry->d_name;
        if (record_name.size() != 16 || record_name.find_first_not_of("0123456789abcdef") != std::string_view::npos)
            continue;
        Fd record(::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!record || ::flock(record.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer is at work
        std::string text;
        if (!read_regular(entry->d_name, text, 4096 + PATH_MAX, ::dirfd(dir))) continue;
        unsigned long long device = 0, inode = 0;
        int consumed = 0;
        if (std::sscanf(text.c_str(), "%llu %llu\n%n", &device, &inode, &consumed) == 2 && consumed > 0) {
            std::string path = text.substr(static_cast<std::size_t>(consumed));
            Fd temp(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat held {
            }, named{};
            if (temp && ::fstat(temp.get(), &held) == 0 && S_ISREG(held.st_mode) && held.st_dev == device &&
                held.st_ino == inode && ::flock(temp.get(), LOCK_EX | LOCK_NB) == 0 &&
                ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
                ::unlink(path.c_str());
        }
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

Result<void> save(const std::filesystem::path& target, std::string_view bytes, mode_t new_mode,
                  const LastCheck& last_check) {
    const std::string stem = target.string() + ".tmp";
    remove_recorded_temporaries();
    auto write_bytes = [&](int fd) -> Result<void> {
        if (!write_all(fd, bytes)) return path_error(target, errno ? errno : EIO);
        return last_check ? last_check() : Result<void>{};
    };
    const bool fixed_names = keeps_every_name(target.parent_path());
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    // Writing back what a stopped save left would change no byte, and its finish would let the
    // earlier version go.
    if (existed && S_ISREG(old.st_mode) && rewrites_unfinished_save(target, old, bytes))
        return last_check ? last_check() : Result<void>{};
    auto saved = [&]() -> Result<void> {
        if (!existed) {
            // Where names cannot be taken away, the new file gets its name directly, never a temporary one.
            return write_and_rename(target, stem, new_mode, fixed_names ? Landing::NoReplace : Landing::Replace,
                                    write_bytes, Recorded::Yes);
        }
        if (old.st_nlink == 1 && !fixed_names) {
            bool begun = false;
            bool refused = false;
            auto replaced = write_and_rename(
                target, stem, old.st_mode & 07777, Landing::Replace,
                [&](int fd) -> Result<void> {
                    begun = true;
                    std::optional<std::string> capability;
                    int err = carry_owner(fd, old);
                    if (err == 0) err = carry_attributes(fd, target, capability);
                    if (err != 0) {
                        refused = true;
                        return path_error(target, err);
                    }
                    TRY(write_bytes(fd));
                    if (int lost = set_capability(fd, capability)) return path_error(target, lost);
                    return {};
                },
                Recorded::Yes);
            if (replaced || (begun && !refused)) return replaced;
        }
        // Other names share the file, a new file could not have its owner, group or attributes, or the
        // folder takes no new file or keeps every name: the file itself is written.
        return overwrite_kept(target, bytes, last_check);
    }();
    if (saved) retire_unfinished_saves(target, existed ? &old : nullptr);
    return saved;
}

Result<std::vector<Attribute>> attributes_of(int fd) {
    int err = 0;
    auto names = attribute_names([&](char* b, std::size_t n) { return ::flistxattr(fd, b, n); }, err);
    if (err != 0) return fail(os_error(err));
    std::vector<Attribute> out;
    for (auto& name : names) {
        auto value = attribute_value([&](char* b, std::size_t n) { return ::fgetxattr(fd, name.c_str(), b, n); }, err);
        if (!value) return fail(os_error(err));
        out.push_back({std::move(name), std::move(*value)});
    }
    return out;
}

void give_attributes(int fd, const std::vector<Attribute>& wanted,
                     const std::function<bool(const std::string& name, int err)>& failed) {
    int err = 0;
    auto present = attribute_names([&](char* b, std::size_t n) { return ::flistxattr(fd, b, n); }, err);
    if (err != 0) {
        for (const auto& attribute : wanted)
            if (!failed(attribute.name, err)) return;
        return;
    }
    auto wanted_name = [&](const std::string& name) {
        return std::any_of(wanted.begin(), wanted.end(), [&](const Attribute& a) { return a.name == name; });
    };
    for (const auto& name : present)
        if (!wanted_name(name) && ::fremovexattr(fd, name.c_str()) != 0 && !failed(name, errno)) return;
    for (const auto& attribute : wanted) {
        const char* name = attribute.name.c_str();
        int unused = 0;
        auto now = attribute_value([&](char* b, std::size_t n) { return ::fgetxattr(fd, name, b, n); }, unused);
        if (now == attribute.value) continue;
        if (::fsetxattr(fd, name, attribute.value.data(), attribute.value.size(), 0) != 0 &&
            !failed(attribute.name, errno))
            return;
    }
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

namespace {

constexpr int PRIVATE_DEPTH = 64;

void make_private_entry(int dir, const char* name, const struct stat& st) {
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return;
    (void)::fchmodat(dir, name, st.st_mode & 07700, AT_SYMLINK_NOFOLLOW);
}

// The entries of the open folder `dir`, folders first made private and then walked.
void make_private_below(int dir, int depth) {
    Fd listing(::dup(dir));
    if (!listing || depth > PRIVATE_DEPTH) return;
    DIR* entries = ::fdopendir(listing.get());
    if (!entries) return;
    (void)listing.release();  // owned by `entries` now
    while (const dirent* entry = ::readdir(entries)) {
        const char* name = entry->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        struct stat st {};
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        make_private_entry(dir, name, st);
        if (!S_ISDIR(st.st_mode)) continue;
        Fd below(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (below) make_private_below(below.get(), depth + 1);
    }
    ::closedir(entries);
}

}  // namespace

void make_private(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        (void)::mkdir(made.c_str(), 0700);  // an existing one stays as it is
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return;
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return;
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) (void)::fchmod(dir.get(), st.st_mode & 07700);
    make_private_below(dir.get(), 0);
}

}  // namespace files
