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

#include "support/fs.hpp"
#include "support/paths.hpp"

namespace files {
namespace {

// The first line of every kept copy; the second is "<started, ms since 1970> <bytes> <path bytes>
// <device> <inode> <mode> <owner> <group>" (copies kept before the file's identity was noted end
// after the path bytes), then the path and a line end, then the earlier bytes.
constexpr std::string_view HEAD = "quillmark unfinished save\n";
constexpr std::string_view SUFFIX = ".unfinished";
constexpr std::string_view STATE_SUFFIX = ".state";

std::filesystem::path folder() { return paths::app_data_dir() / "unfinished-saves"; }

bool valid_id(std::string_view id) {
    return id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::filesystem::path copy_path(std::string_view id) { return folder() / (std::string(id) + std::string(SUFFIX)); }
std::filesystem::path state_path(std::string_view id) {
    return folder() / (std::string(id) + std::string(STATE_SUFFIX));
}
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
    std::string bytes;  // read only when asked for
};

template <typename T>
bool number(std::string_view& text, char end, T& out) {
    auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc{} || stop == text.data() + text.size() || *stop != end) return false;
    text.remove_prefix(static_cast<std::size_t>(stop - text.data()) + 1);
    return true;
}

// A kept copy, its bytes too when `whole`; nothing when it is not one (its writer writes it whole
// or not at all).
std::optional<Kept> read_kept(const std::filesystem::path& copy, bool whole = true) {
    std::string text;
    constexpr std::size_t HEAD_LIMIT = 256 + PATH_MAX;
    if (!(whole ? read_regular(copy.c_str(), text) : read_head(copy.c_str(), text, HEAD_LIMIT))) return std::nullopt;
    std::string_view rest = text;
    if (!rest.starts_with(HEAD)) return std::nullopt;
    rest.remove_prefix(HEAD.size());
    Kept kept;
    std::size_t path_size = 0;
    if (!number(rest, ' ', kept.started_at_ms) || !number(rest, ' ', kept.size)) return std::nullopt;
    if (number(rest, ' ', path_size)) {
        Identity id;
        if (!number(rest, ' ', id.device) || !number(rest, ' ', id.inode) || !number(rest, ' ', id.mode) ||
            !number(rest, ' ', id.owner) || !number(rest, '\n', id.group))
            return std::nullopt;
        kept.identity = id;
    } else if (!number(rest, '\n', path_size)) {
        return std::nullopt;
    }
    if (rest.size() < path_size + 1 || rest[path_size] != '\n') return std::nullopt;
    kept.path = std::string(rest.substr(0, path_size));
    rest.remove_prefix(path_size + 1);
    if (whole) {
        if (rest.size() != kept.size) return std::nullopt;
        kept.bytes = std::string(rest);
    }
    return kept;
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
        // A state whose copy went (a stop between the two unlinks) goes too.
        if (name.ends_with(STATE_SUFFIX) && valid_id(name.substr(0, name.size() - STATE_SUFFIX.size()))) {
            struct stat st {};
            if (::stat(copy_path(name.substr(0, name.size() - STATE_SUFFIX.size())).c_str(), &st) != 0 &&
                errno == ENOENT)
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

// The file is looked for under its name and, when another file (or none) is there, among the
// names of its folder: one renamed in the folder, or a second name beside it, is still the file.
Located locate(const Kept& kept, const State& state) {
    Located found;
    struct stat named {};
    const bool named_exists = ::stat(kept.path.c_str(), &named) == 0 && S_ISREG(named.st_mode);
    auto found_at = [&](const std::filesystem::path& at, const struct stat& st) {
        found.at = at;
        found.st = st;
        found.since = state.matches(st) ? SinceStop::Torn : SinceStop::Changed;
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

// A save of the file at `st` began while the copy of an earlier stopped save of it is pending and
// the file is as that stop left it: that copy, locked, is the earlier version.
std::optional<std::pair<std::string, Fd>> pending_copy_of(const struct stat& st) {
    std::optional<std::pair<std::string, Fd>> newest;
    std::int64_t newest_started = 0;
    for (const auto& id : kept_ids()) {
        auto held = take(copy_path(id));
        if (!held) continue;
        auto kept = read_kept(copy_path(id), false);
        if (!kept || !kept->identity || !kept->identity->is(st)) continue;
        State state = read_state(id, *kept);
        if (!state.matches(st) || (newest && state.started_at_ms < newest_started)) continue;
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

Result<KeptCopy> KeptCopy::keep(const std::filesystem::path& path, int fd) {
    struct stat st {};
    std::filesystem::path copy = folder() / (random_suffix() + random_suffix() + std::string(SUFFIX));
    auto refused = [&](std::string message) -> Error {
        std::string prefix = copy.string() + ": ";
        if (message.starts_with(prefix)) message.erase(0, prefix.size());
        return fail("Could not keep a copy of the file before saving it in place: " + message +
                    ". The file was not changed.");
    };
    if (::fstat(fd, &st) != 0) return refused(os_error(errno));
    if (auto pending = pending_copy_of(st)) {
        // Stopped again, the state is taken anew at the next start, and the notice gives this time.
        std::string before;
        (void)read_regular(state_path(pending->first).c_str(), before, 128);
        if (auto noted = write_state(pending->first, {now_ms(), std::nullopt}); !noted) return refused(noted.error());
        return KeptCopy(copy_path(pending->first), std::move(pending->second), std::move(before));
    }
    const std::string where = std::filesystem::absolute(path).string();
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::string head = std::string(HEAD) + std::to_string(now_ms()) + " " + std::to_string(size) + " " +
                       std::to_string(where.size()) + " " + std::to_string(st.st_dev) + " " +
                       std::to_string(st.st_ino) + " " + std::to_string(st.st_mode & 07777) + " " +
                       std::to_string(st.st_uid) + " " + std::to_string(st.st_gid) + "\n" + where + "\n";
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
    // The copy's name must outlast a crash as surely as its bytes.
    if (Fd dir(::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); !dir || ::fsync(dir.get()) != 0) {
        int err = errno;
        ::unlink(copy.c_str());
        return refused(os_error(err));
    }
    Fd held(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
    if (!held || ::flock(held.get(), LOCK_SH) != 0) {
        int err = errno;
        ::unlink(copy.c_str());
        return refused(os_error(err));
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
        Located found = locate(*kept, state);
        if (found.since != SinceStop::Gone && static_cast<std::uint64_t>(found.st.st_size) == kept->size) {
            Fd now(::open(found.at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            auto whole = read_kept(copy_path(id));
            if (now && whole && holds(now.get(), whole->bytes)) {
                drop(id);
                continue;
            }
        }
        // The first look after the stop: the file as the stop left it, against which a later change shows.
        if (!state.after && (found.since == SinceStop::Torn || found.since == SinceStop::Changed)) {
            state.after = std::pair{static_cast<std::int64_t>(found.st.st_size), mtime_ns(found.st)};
            found.since = SinceStop::Torn;
            (void)write_state(id, state);
        }
        UnfinishedSave save{id, kept->path, state.started_at_ms, found.since, std::nullopt, found.moved_to};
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
    Located found = locate(*kept, state);
    if (found.since != SinceStop::Torn && seen != found.since) return fail(refusal(*kept, found.since));
    const std::string path = kept->path.string();
    std::string note;
    if (found.since == SinceStop::Gone) {
        // Made again as it was, never silently as another's file: a mode it had, and its owner
        // where this user may give it; the answer says when it could not be.
        const mode_t mode = kept->identity ? kept->identity->mode : new_mode;
        TRY(save(kept->path, kept->bytes, mode));
        if (kept->identity && (kept->identity->owner != ::geteuid() || kept->identity->group != ::getegid()) &&
            ::chown(kept->path.c_str(), kept->identity->owner, kept->identity->group) != 0)
            note = path + " was made again, but it belongs to you now: it could not be given back to its owner (" +
                   std::to_string(kept->identity->owner) + ":" + std::to_string(kept->identity->group) + ").";
    } else {
        Fd fd(::open(found.at.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0) return fail(found.at.string() + ": " + os_error(errno));
        if (!S_ISREG(st.st_mode) || st.st_dev != found.st.st_dev || st.st_ino != found.st.st_ino)
            return fail(found.at.string() + ": the file changed while it was being put back. Nothing was written.");
        // Stopped while it is put back, the file is torn again: the next start notes it anew.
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
    return {};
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
