#include "support/unfinished_saves.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>

#include "support/encoding.hpp"
#include "support/fs.hpp"
#include "support/paths.hpp"

namespace files {
namespace {

// The first line of every kept copy; the second is "<started, ms since 1970> <bytes> <path bytes>
// <device> <inode> <mode> <owner> <group> <attribute bytes>" (copies kept before the file's
// attributes or identity were noted end sooner), then the path and a line end, then the extended
// attributes ("<name>\0<value bytes>\n<value>" each), then the earlier bytes.
constexpr std::string_view HEAD = "quillmark unfinished save\n";
// The first line of what a save writes; the second is "<new bytes> <earlier bytes> <chunk bytes>",
// then the SHA-256 of each chunk of the earlier bytes (32 raw bytes each), then the new bytes.
constexpr std::string_view TEXT_HEAD = "quillmark unfinished save text\n";
constexpr std::string_view SUFFIX = ".unfinished";
constexpr std::string_view STATE_SUFFIX = ".state";
constexpr std::string_view TEXT_SUFFIX = ".text";
// A page: a write stopped by a signal ends where a page of the file ends.
constexpr std::uint64_t CHUNK = 4096;
constexpr std::uint64_t DIGEST = 32;

std::filesystem::path folder() { return paths::app_data_dir() / "unfinished-saves"; }

bool valid_id(std::string_view id) {
    return id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::filesystem::path copy_path(std::string_view id) { return folder() / (std::string(id) + std::string(SUFFIX)); }
std::filesystem::path state_path(std::string_view id) {
    return folder() / (std::string(id) + std::string(STATE_SUFFIX));
}
std::filesystem::path text_path(std::string_view id) { return folder() / (std::string(id) + std::string(TEXT_SUFFIX)); }
std::string id_of(const std::filesystem::path& copy) { return copy.stem().string(); }

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

struct Identity {
    std::uint64_t device = 0, inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    bool is(const struct stat& st) const { return st.st_dev == device && st.st_ino == inode; }
};

struct Kept {
    std::filesystem::path path;
    std::int64_t started_at_ms = 0;
    std::uint64_t size = 0;
    std::optional<Identity> identity;
    std::optional<std::vector<Attribute>> attributes;  // read only with the bytes, and only where noted
    std::string bytes;                                 // read only when asked for
};

template <typename T>
bool number(std::string_view& text, char end, T& out) {
    auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc{} || stop == text.data() + text.size() || *stop != end) return false;
    text.remove_prefix(static_cast<std::size_t>(stop - text.data()) + 1);
    return true;
}

std::string attributes_text(const std::vector<Attribute>& attributes) {
    std::string out;
    for (const auto& [name, value] : attributes) out += name + '\0' + std::to_string(value.size()) + '\n' + value;
    return out;
}

std::optional<std::vector<Attribute>> parse_attributes(std::string_view text) {
    std::vector<Attribute> out;
    while (!text.empty()) {
        auto end = text.find('\0');
        if (end == std::string_view::npos) return std::nullopt;
        Attribute attribute{std::string(text.substr(0, end)), {}};
        text.remove_prefix(end + 1);
        std::size_t size = 0;
        if (!number(text, '\n', size) || size > text.size()) return std::nullopt;
        attribute.value = std::string(text.substr(0, size));
        text.remove_prefix(size);
        out.push_back(std::move(attribute));
    }
    return out;
}

// A kept copy, its attributes and bytes too when `whole`; nothing when it is not one (its writer
// writes it whole or not at all).
std::optional<Kept> read_kept(const std::filesystem::path& copy, bool whole = true) {
    std::string text;
    constexpr std::size_t HEAD_LIMIT = 256 + PATH_MAX;
    if (!(whole ? read_regular(copy.c_str(), text) : read_head(copy.c_str(), text, HEAD_LIMIT))) return std::nullopt;
    std::string_view rest = text;
    if (!rest.starts_with(HEAD)) return std::nullopt;
    rest.remove_prefix(HEAD.size());
    Kept kept;
    std::size_t path_size = 0;
    std::optional<std::size_t> attributes_size;
    if (!number(rest, ' ', kept.started_at_ms) || !number(rest, ' ', kept.size)) return std::nullopt;
    if (number(rest, ' ', path_size)) {
        Identity id;
        if (!number(rest, ' ', id.device) || !number(rest, ' ', id.inode) || !number(rest, ' ', id.mode) ||
            !number(rest, ' ', id.owner))
            return std::nullopt;
        if (std::size_t size = 0; number(rest, ' ', id.group) && number(rest, '\n', size))
            attributes_size = size;
        else if (!number(rest, '\n', id.group))
            return std::nullopt;
        kept.identity = id;
    } else if (!number(rest, '\n', path_size)) {
        return std::nullopt;
    }
    if (rest.size() < path_size + 1 || rest[path_size] != '\n') return std::nullopt;
    kept.path = std::string(rest.substr(0, path_size));
    rest.remove_prefix(path_size + 1);
    if (whole) {
        const std::size_t noted = attributes_size.value_or(0);
        if (rest.size() < noted || rest.size() - noted != kept.size) return std::nullopt;
        if (attributes_size) {
            kept.attributes = parse_attributes(rest.substr(0, noted));
            if (!kept.attributes) return std::nullopt;
        }
        kept.bytes = std::string(rest.substr(noted));
    }
    return kept;
}

// Reads exactly `size` bytes at `at` into `out`; false on a failure or an early end.
bool read_at(int fd, char* out, std::uint64_t size, std::uint64_t at) {
    while (size > 0) {
        ssize_t n = ::pread(fd, out, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::uint64_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::uint64_t chunks(std::uint64_t size) { return (size + CHUNK - 1) / CHUNK; }

// The SHA-256 of each chunk of the open file's first `size` bytes.
Result<std::string> chunk_digests(int fd, std::uint64_t size) {
    std::string digests;
    digests.reserve(chunks(size) * DIGEST);
    std::string block(std::min<std::uint64_t>(size, 256 * CHUNK), '\0');
    for (std::uint64_t at = 0; at < size;) {
        const auto length = std::min<std::uint64_t>(block.size(), size - at);
        if (!read_at(fd, block.data(), length, at)) return fail(os_error(errno ? errno : EIO));
        for (std::uint64_t from = 0; from < length; from += CHUNK)
            digests += digest::sha256(std::string_view(block).substr(from, std::min(CHUNK, length - from)));
        at += length;
    }
    return digests;
}

// What a save writes, as kept beside its copy: the record open, its sizes and digests.
struct Written {
    Fd fd;
    std::uint64_t new_size = 0, before_size = 0;
    std::string digests;         // of the chunks of the bytes the file held when the save began
    std::uint64_t bytes_at = 0;  // where the new bytes begin in the record
};

std::optional<Written> read_written(std::string_view id) {
    Written written;
    written.fd = Fd(::open(text_path(id).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!written.fd || ::fstat(written.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::string head(std::min<std::uint64_t>(size, 128), '\0');
    if (!read_at(written.fd.get(), head.data(), head.size(), 0)) return std::nullopt;
    std::string_view rest = head;
    std::uint64_t chunk = 0;
    if (!rest.starts_with(TEXT_HEAD)) return std::nullopt;
    rest.remove_prefix(TEXT_HEAD.size());
    if (!number(rest, ' ', written.new_size) || !number(rest, ' ', written.before_size) || !number(rest, '\n', chunk) ||
        chunk != CHUNK)
        return std::nullopt;
    const std::uint64_t head_size = head.size() - rest.size();
    if (written.new_size > size || chunks(written.before_size) > size / DIGEST) return std::nullopt;
    const std::uint64_t digest_size = chunks(written.before_size) * DIGEST;
    if (head_size + digest_size + written.new_size != size) return std::nullopt;
    written.digests.resize(digest_size);
    if (!read_at(written.fd.get(), written.digests.data(), digest_size, head_size)) return std::nullopt;
    written.bytes_at = head_size + digest_size;
    return written;
}

// Where the open file's bytes from `at` first differ from the record's new bytes from the same
// place, within `length` bytes (`length` when they do not); nothing when either cannot be read.
std::optional<std::uint64_t> first_difference(int fd, const Written& written, std::uint64_t at, std::uint64_t length) {
    constexpr std::uint64_t BLOCK = 1 << 20;
    std::string mine(std::min(length, BLOCK), '\0'), theirs(mine.size(), '\0');
    for (std::uint64_t done = 0; done < length;) {
        const auto n = std::min<std::uint64_t>(mine.size(), length - done);
        if (!read_at(fd, mine.data(), n, at + done) ||
            !read_at(written.fd.get(), theirs.data(), n, written.bytes_at + at + done))
            return std::nullopt;
        auto [a, b] = std::mismatch(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(n), theirs.begin());
        if (a != mine.begin() + static_cast<std::ptrdiff_t>(n))
            return done + static_cast<std::uint64_t>(a - mine.begin());
        done += n;
    }
    return length;
}

// Whether the open file of `size` bytes is as a stop of the save in `written` can have left it: the
// new bytes whole; or the new bytes up to a chunk seam, the earlier ones after it, and new ones past
// the earlier end (a save without reserved space writes those first).
bool as_written(int fd, std::uint64_t size, const Written& written) {
    const auto n = written.new_size, before = written.before_size;
    if (size > std::max(n, before)) return false;
    const auto common = first_difference(fd, written, 0, std::min(size, n));
    if (!common) return false;
    if (*common == size && (size == n || size >= before)) return true;
    if (size < before) return false;
    if (*common < before) {
        std::string chunk(CHUNK, '\0');
        for (auto at = *common / CHUNK * CHUNK; at < before; at += CHUNK) {
            const auto length = std::min(CHUNK, before - at);
            if (!read_at(fd, chunk.data(), length, at) ||
                digest::sha256(std::string_view(chunk).substr(0, length)) !=
                    std::string_view(written.digests).substr(at / CHUNK * DIGEST, DIGEST))
                return false;
        }
    }
    if (size == before) return true;
    const auto from = std::max(before, *common);
    return size <= n && first_difference(fd, written, from, size - from) == size - from;
}

// Keeps what a save writes over the file open as `fd` (`before` bytes now) beside copy `id`.
Result<void> write_text(std::string_view id, int fd, std::uint64_t before, std::string_view bytes) {
    auto digests = chunk_digests(fd, before);
    if (!digests) return fail(digests.error());
    const std::string head = std::string(TEXT_HEAD) + std::to_string(bytes.size()) + " " + std::to_string(before) +
                             " " + std::to_string(CHUNK) + "\n";
    return replace_streamed(text_path(id),
                            [&](StreamOut& out) -> Result<void> {
                                TRY(out.write(head));
                                TRY(out.write(*digests));
                                constexpr std::size_t BLOCK = 1 << 20;
                                for (std::size_t at = 0; at < bytes.size(); at += BLOCK)
                                    TRY(out.write(bytes.substr(at, BLOCK)));
                                return {};
                            },
                            {{}, Perms::Private, true});
}

// The file's size and time as the first start after the stop found them, and the time of the last
// save of it that was stopped: "<started> [<size> <mtime ns>]".
struct State {
    std::int64_t started_at_ms = 0;
    std::optional<std::pair<std::int64_t, std::int64_t>> after;
    bool matches(const struct stat& st) const {
        return !after || (after->first == st.st_size && after->second == mtime_ns(st));
    }
};

State read_state(std::string_view id, const Kept& kept) {
    State state{kept.started_at_ms, std::nullopt};
    std::string text;
    if (!read_regular(state_path(id).c_str(), text, 128)) return state;
    std::string_view rest = text;
    std::int64_t started = 0, size = 0, mtime = 0;
    if (number(rest, '\n', started)) {
        state.started_at_ms = started;
    } else if (number(rest, ' ', started) && number(rest, ' ', size) && number(rest, '\n', mtime)) {
        state = {started, std::pair{size, mtime}};
    }
    return state;
}

Result<void> write_state(std::string_view id, const State& state) {
    std::string text = std::to_string(state.started_at_ms);
    if (state.after) text += " " + std::to_string(state.after->first) + " " + std::to_string(state.after->second);
    return write_private(state_path(id), text + "\n");
}

void drop(std::string_view id) {
    ::unlink(copy_path(id).c_str());
    ::unlink(state_path(id).c_str());
    ::unlink(text_path(id).c_str());
}

// The copy of `id`, opened and locked against a save still at work on it.
Result<Fd> take(const std::filesystem::path& copy) {
    Fd held(::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!held) return fail(errno == ENOENT ? "There is no such unfinished save." : os_error(errno));
    if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) return fail("That save is still running.");
    return held;
}

// The ids of the kept copies in the folder.
std::vector<std::string> kept_ids() {
    std::vector<std::string> ids;
    DIR* dir = ::opendir(folder().c_str());
    if (!dir) return ids;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.ends_with(SUFFIX) && valid_id(name.substr(0, name.size() - SUFFIX.size())))
            ids.emplace_back(name.substr(0, name.size() - SUFFIX.size()));
        // A state or text whose copy went (a stop between the unlinks) goes too.
        for (auto suffix : {STATE_SUFFIX, TEXT_SUFFIX}) {
            if (!name.ends_with(suffix) || !valid_id(name.substr(0, name.size() - suffix.size()))) continue;
            struct stat st {};
            if (::stat(copy_path(name.substr(0, name.size() - suffix.size())).c_str(), &st) != 0 && errno == ENOENT)
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
    return ids;
}

// Where the file of a kept copy is now, and what became of it since the stop.
struct Located {
    SinceStop since = SinceStop::Gone;
    std::filesystem::path at;  // the name to write into (nothing for Gone)
    struct stat st {};
    std::optional<std::filesystem::path> moved_to;
};

// Whether the file open as `fd` is as the stop of save `id` left it: judged by what the save
// wrote where that was kept, else by the file's size and time as the first start after the stop
// found them.
bool as_stopped(const std::optional<Written>& written, const State& state, int fd, const struct stat& st) {
    if (written) return as_written(fd, static_cast<std::uint64_t>(st.st_size), *written);
    return state.matches(st);
}

// The file is looked for under its name and, when another file (or none) is there, among the
// names of its folder: one renamed in the folder, or a second name beside it, is still the file.
Located locate(const Kept& kept, const State& state, const std::optional<Written>& written) {
    Located found;
    struct stat named {};
    const bool named_exists = ::stat(kept.path.c_str(), &named) == 0 && S_ISREG(named.st_mode);
    auto found_at = [&](const std::filesystem::path& at, const struct stat& st) {
        found.at = at;
        found.st = st;
        Fd fd(::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat now {};
        const bool same = fd && ::fstat(fd.get(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
        found.since = same && as_stopped(written, state, fd.get(), now) ? SinceStop::Torn : SinceStop::Changed;
        return found;
    };
    if (named_exists && (!kept.identity || kept.identity->is(named))) return found_at(kept.path, named);
    if (kept.identity) {
        if (DIR* dir = ::opendir(kept.path.parent_path().c_str())) {
            std::optional<std::filesystem::path> other;
            struct stat st {};
            while (dirent* entry = ::readdir(dir)) {
                if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                    kept.identity->is(st)) {
                    other = kept.path.parent_path() / entry->d_name;
                    break;
                }
            }
            ::closedir(dir);
            if (other) {
                found_at(*other, st);
                found.moved_to = other;
                return found;
            }
        }
    }
    if (named_exists) {
        found.since = SinceStop::Replaced;
        found.at = kept.path;
        found.st = named;
    }
    return found;
}

// Whether the file open as `fd` holds exactly `bytes`.
bool holds(int fd, std::string_view bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != bytes.size()) return false;
    std::string chunk(std::min<std::size_t>(bytes.size(), 1 << 20), '\0');
    for (std::size_t at = 0; at < bytes.size();) {
        ssize_t n = ::pread(fd, chunk.data(), std::min(chunk.size(), bytes.size() - at), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || bytes.compare(at, static_cast<std::size_t>(n), chunk.data(), static_cast<std::size_t>(n)) != 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives the file made again at `path` from `kept` its owner, mode and extended attributes; the
// sentence saying what could not be given back, or nothing.
std::string made_again(const Kept& kept, const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return path + " was made again, but its owner and attributes could not be given back: " + os_error(errno) + ".";
    std::string note;
    if (kept.identity) {
        const auto& id = *kept.identity;
        if ((id.owner != ::geteuid() || id.group != ::getegid()) && ::fchown(fd.get(), id.owner, id.group) != 0)
            note = path + " was made again, but it belongs to you now: it could not be given back to its owner (" +
                   std::to_string(id.owner) + ":" + std::to_string(id.group) + ").";
        // A change of owner takes the set-user and set-group bits away.
        (void)::fchmod(fd.get(), id.mode);
    }
    if (!kept.attributes) return note;  // kept before attributes were noted
    // The file capability last: a change of owner takes it away too.
    auto attributes = *kept.attributes;
    std::stable_partition(attributes.begin(), attributes.end(),
                          [](const Attribute& a) { return a.name != "security.capability"; });
    std::string lost;
    int why = 0;
    give_attributes(fd.get(), attributes, [&](const std::string& name, int err) {
        // One the new file got and the old one lacked (a default ACL of its folder) may stay.
        if (std::none_of(attributes.begin(), attributes.end(), [&](const Attribute& a) { return a.name == name; }))
            return true;
        lost += (lost.empty() ? "" : ", ") + name;
        why = err;
        return true;
    });
    if (!lost.empty())
        note += (note.empty() ? path + " was made again" : std::string(" It was made")) +
                " without its extended attributes " + lost + ", which could not be set again: " + os_error(why) + ".";
    return note;
}

std::string refusal(const Kept& kept, SinceStop since) {
    const std::string path = kept.path.string();
    switch (since) {
        case SinceStop::Changed:
            return path +
                   " changed since the save stopped. Putting the earlier version back would replace that change.";
        case SinceStop::Replaced:
            return path +
                   " is another file since the save stopped. Putting the earlier version back would write over it.";
        case SinceStop::Gone:
            return path + " is gone since the save stopped. Putting the earlier version back would make it again.";
        case SinceStop::Torn: break;
    }
    return {};
}

// A save of the file open as `fd` began while the copy of an earlier stopped save of it is pending
// and the file is as that stop left it: that copy, locked, is the earlier version.
std::optional<std::pair<std::string, Fd>> pending_copy_of(int fd, const struct stat& st) {
    std::optional<std::pair<std::string, Fd>> newest;
    std::int64_t newest_started = 0;
    for (const auto& id : kept_ids()) {
        auto held = take(copy_path(id));
        if (!held) continue;
        auto kept = read_kept(copy_path(id), false);
        if (!kept || !kept->identity || !kept->identity->is(st)) continue;
        State state = read_state(id, *kept);
        if ((newest && state.started_at_ms < newest_started) || !as_stopped(read_written(id), state, fd, st)) continue;
        newest_started = state.started_at_ms;
        newest.emplace(id, std::move(*held));
    }
    return newest;
}

}  // namespace

std::string_view since_stop_name(SinceStop since) {
    switch (since) {
        case SinceStop::Torn: return "torn";
        case SinceStop::Changed: return "changed";
        case SinceStop::Replaced: return "replaced";
        case SinceStop::Gone: return "gone";
    }
    return "torn";
}

Result<KeptCopy> KeptCopy::keep(const std::filesystem::path& path, int fd, std::string_view bytes) {
    struct stat st {};
    std::filesystem::path copy = folder() / (random_suffix() + random_suffix() + std::string(SUFFIX));
    auto refused = [&](std::string message) -> Error {
        // The file of the data folder that could not be written is not the one being saved.
        if (auto named = message.find(": "); message.starts_with(folder().string()) && named != std::string::npos)
            message.erase(0, named + 2);
        return fail("Could not keep a copy of the file before saving it in place: " + message +
                    ". The file was not changed.");
    };
    // Both names must outlast a crash as surely as their bytes, before the file's first byte changes.
    auto sync_folder = []() -> Result<void> {
        Fd dir(::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir || ::fsync(dir.get()) != 0) return fail(os_error(errno));
        return {};
    };
    if (::fstat(fd, &st) != 0) return refused(os_error(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (auto pending = pending_copy_of(fd, st)) {
        // Stopped again, the notice gives this time, and the next start finds this save's text.
        // Cancelled, the text stays this save's: the file, untouched, is still as it describes.
        const auto& id = pending->first;
        std::string before;
        (void)read_regular(state_path(id).c_str(), before, 128);
        if (auto kept = write_text(id, fd, size, bytes); !kept) return refused(kept.error());
        if (auto noted = write_state(id, {now_ms(), std::nullopt}); !noted) return refused(noted.error());
        if (auto synced = sync_folder(); !synced) return refused(synced.error());
        return KeptCopy(copy_path(id), std::move(pending->second), std::move(before));
    }
    const std::string where = std::filesystem::absolute(path).string();
    // Read the file's attributes where it can: a copy without them still undoes the save.
    auto attributes = attributes_text(attributes_of(fd).value_or(std::vector<Attribute>{}));
    std::string head = std::string(HEAD) + std::to_string(now_ms()) + " " + std::to_string(size) + " " +
                       std::to_string(where.size()) + " " + std::to_string(st.st_dev) + " " +
                       std::to_string(st.st_ino) + " " + std::to_string(st.st_mode & 07777) + " " +
                       std::to_string(st.st_uid) + " " + std::to_string(st.st_gid) + " " +
                       std::to_string(attributes.size()) + "\n" + where + "\n" + attributes;
    auto written =
        replace_streamed(copy,
                         [&](StreamOut& out) -> Result<void> {
                             TRY(out.write(head));
                             std::string chunk(std::min<std::uint64_t>(size, 1 << 20), '\0');
                             for (std::uint64_t at = 0; at < size;) {
                                 ssize_t n = ::pread(fd, chunk.data(), std::min<std::uint64_t>(chunk.size(), size - at),
                                                     static_cast<off_t>(at));
                                 if (n < 0 && errno == EINTR) continue;
                                 if (n <= 0) return fail(os_error(n < 0 ? errno : EIO));
                                 TRY(out.write(std::string_view(chunk.data(), static_cast<std::size_t>(n))));
                                 at += static_cast<std::uint64_t>(n);
                             }
                             return {};
                         },
                         {{}, Perms::Private, true});
    if (!written) return refused(written.error());
    auto kept = write_text(id_of(copy), fd, size, bytes);
    if (kept) kept = sync_folder();
    Fd held;
    if (kept) {
        held = Fd(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
        if (!held || ::flock(held.get(), LOCK_SH) != 0) kept = fail(os_error(errno));
    }
    if (!kept) {
        drop(id_of(copy));
        return refused(kept.error());
    }
    return KeptCopy(std::move(copy), std::move(held));
}

void KeptCopy::release() {
    drop(id_of(m_copy));
    m_held.reset();
}

void KeptCopy::cancel() {
    if (!m_pending_state) {
        release();
        return;
    }
    const auto id = id_of(m_copy);
    if (m_pending_state->empty())
        ::unlink(state_path(id).c_str());
    else
        (void)write_private(state_path(id), *m_pending_state);
    m_held.reset();
}

Result<void> KeptCopy::put_back(int fd) {
    auto kept = read_kept(m_copy);
    if (!kept) return fail("the kept copy cannot be read");
    TRY(overwrite_in_place(fd, kept->bytes));
    if (::fsync(fd) != 0) return fail(os_error(errno));
    release();
    return {};
}

std::vector<UnfinishedSave> unfinished_saves() {
    std::vector<UnfinishedSave> out;
    for (const auto& id : kept_ids()) {
        auto held = take(copy_path(id));
        if (!held) continue;
        auto kept = read_kept(copy_path(id), false);
        if (!kept) continue;
        State state = read_state(id, *kept);
        const auto written = read_written(id);
        Located found = locate(*kept, state, written);
        if (found.since != SinceStop::Gone && static_cast<std::uint64_t>(found.st.st_size) == kept->size) {
            Fd now(::open(found.at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            auto whole = read_kept(copy_path(id));
            if (now && whole && holds(now.get(), whole->bytes)) {
                drop(id);
                continue;
            }
        }
        // Without the save's text, the first look after the stop takes the file as the stop left it,
        // against which a later change shows.
        if (!written && !state.after && (found.since == SinceStop::Torn || found.since == SinceStop::Changed)) {
            state.after = std::pair{static_cast<std::int64_t>(found.st.st_size), mtime_ns(found.st)};
            found.since = SinceStop::Torn;
            (void)write_state(id, state);
        }
        UnfinishedSave save{id, kept->path, state.started_at_ms, found.since, std::nullopt, found.moved_to, !!written};
        if (found.since == SinceStop::Changed || found.since == SinceStop::Replaced)
            save.changed_at_ms = mtime_ns(found.st) / 1000000;
        out.push_back(std::move(save));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.started_at_ms < b.started_at_ms; });
    return out;
}

Result<std::string> put_back_unfinished_save(std::string_view id, std::optional<SinceStop> seen, mode_t new_mode) {
    if (!valid_id(id)) return fail("There is no such unfinished save.");
    Fd held = TRY(take(copy_path(id)));
    auto kept = read_kept(copy_path(id));
    if (!kept) return fail("The kept copy of that save cannot be read.");
    State state = read_state(id, *kept);
    Located found = locate(*kept, state, read_written(id));
    if (found.since != SinceStop::Torn && seen != found.since) return fail(refusal(*kept, found.since));
    const std::string path = kept->path.string();
    std::string note;
    if (found.since == SinceStop::Gone) {
        // Made again as it was, never silently as another's file: a mode it had, its owner and its
        // extended attributes where this user may give them; the answer says what could not be.
        const mode_t mode = kept->identity ? kept->identity->mode : new_mode;
        TRY(save(kept->path, kept->bytes, mode));
        note = made_again(*kept, path);
    } else {
        Fd fd(::open(found.at.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0) return fail(found.at.string() + ": " + os_error(errno));
        if (!S_ISREG(st.st_mode) || st.st_dev != found.st.st_dev || st.st_ino != found.st.st_ino)
            return fail(found.at.string() + ": the file changed while it was being put back. Nothing was written.");
        // Stopped while it is put back, the file is torn again: the next start notes it anew (where
        // the save's text is kept, as changed since, so that Put back asks first).
        ::unlink(state_path(id).c_str());
        if (auto written = overwrite_in_place(fd.get(), kept->bytes); !written)
            return fail(found.at.string() + ": " + written.error());
        if (::fsync(fd.get()) != 0) return fail(found.at.string() + ": " + os_error(errno));
        if (found.moved_to) {
            struct stat now {};
            note = "The earlier version was put back into " + found.moved_to->string() + ", which is that file. " +
                   path + " was not restored: " +
                   (::stat(path.c_str(), &now) == 0 ? "it now holds another file." : "it is gone.");
        }
    }
    drop(id);
    return note;
}

Result<void> forget_unfinished_save(std::string_view id) {
    if (!valid_id(id)) return fail("There is no such unfinished save.");
    Fd held = TRY(take(copy_path(id)));
    if (::unlink(copy_path(id).c_str()) != 0) return fail(os_error(errno));
    ::unlink(state_path(id).c_str());
    ::unlink(text_path(id).c_str());
    return {};
}

Result<std::string> unfinished_save_text(std::string_view id) {
    if (!valid_id(id)) return fail("There is no such unfinished save.");
    auto written = read_written(id);
    if (!written) return fail("That save kept no text.");
    std::string bytes(written->new_size, '\0');
    if (!read_at(written->fd.get(), bytes.data(), bytes.size(), written->bytes_at))
        return fail(os_error(errno ? errno : EIO));
    return bytes;
}

bool rewrites_unfinished_save(const std::filesystem::path& path, const struct stat& st, std::string_view bytes) {
    if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) return false;
    std::error_code ec;
    const auto where = std::filesystem::absolute(path, ec);
    std::vector<std::string> pending;
    for (const auto& id : kept_ids()) {
        auto kept = read_kept(copy_path(id), false);
        if (kept && (kept->path == where || (kept->identity && kept->identity->is(st)))) pending.push_back(id);
    }
    if (pending.empty()) return false;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat now {};
    if (!fd || ::fstat(fd.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
        !holds(fd.get(), bytes))
        return false;
    // The file holds the whole text a stopped save was writing: a save of that text is the user's
    // own, and finishes as any other.
    return std::any_of(pending.begin(), pending.end(), [&](const std::string& id) {
        auto written = read_written(id);
        return !written || written->new_size != bytes.size() ||
               first_difference(fd.get(), *written, 0, bytes.size()) != bytes.size();
    });
}

void retire_unfinished_saves(const std::filesystem::path& path, const struct stat* before) {
    std::error_code ec;
    const auto where = std::filesystem::absolute(path, ec);
    for (const auto& id : kept_ids()) {
        auto held = take(copy_path(id));
        if (!held) continue;
        auto kept = read_kept(copy_path(id), false);
        if (!kept) continue;
        if (kept->path == where || (before && kept->identity && kept->identity->is(*before))) drop(id);
    }
}

}  // namespace files
