#include "support/unfinished_saves.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>

#include "support/fs.hpp"
#include "support/paths.hpp"

namespace files {
namespace {

// The first line of every kept copy; the second is "<started, ms since 1970> <bytes> <path bytes>",
// then the path and a line end, then the earlier bytes.
constexpr std::string_view HEAD = "quillmark unfinished save\n";
constexpr std::string_view SUFFIX = ".unfinished";

std::filesystem::path folder() { return paths::app_data_dir() / "unfinished-saves"; }

bool valid_id(std::string_view id) {
    return id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Kept {
    std::filesystem::path path;
    std::int64_t started_at_ms = 0;
    std::string bytes;
};

template <typename T>
bool number(std::string_view& text, char end, T& out) {
    auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc{} || stop == text.data() + text.size() || *stop != end) return false;
    text.remove_prefix(static_cast<std::size_t>(stop - text.data()) + 1);
    return true;
}

// A kept copy read whole; nothing when it is not one (its writer writes it whole or not at all).
std::optional<Kept> read_kept(const std::filesystem::path& copy) {
    std::string whole;
    if (!read_regular(copy.c_str(), whole)) return std::nullopt;
    std::string_view rest = whole;
    if (!rest.starts_with(HEAD)) return std::nullopt;
    rest.remove_prefix(HEAD.size());
    Kept kept;
    std::size_t size = 0, path_size = 0;
    if (!number(rest, ' ', kept.started_at_ms) || !number(rest, ' ', size) || !number(rest, '\n', path_size) ||
        rest.size() < path_size + 1 || rest[path_size] != '\n' || rest.size() - path_size - 1 != size)
        return std::nullopt;
    kept.path = std::string(rest.substr(0, path_size));
    kept.bytes = std::string(rest.substr(path_size + 1));
    return kept;
}

// The copy of `id`, opened and locked against a save still at work on it.
Result<Fd> take(const std::filesystem::path& copy) {
    Fd held(::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!held) return fail(errno == ENOENT ? "There is no such unfinished save." : os_error(errno));
    if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) return fail("That save is still running.");
    return held;
}

}  // namespace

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
    const std::string where = std::filesystem::absolute(path).string();
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::string head = std::string(HEAD) + std::to_string(now_ms()) + " " + std::to_string(size) + " " +
                       std::to_string(where.size()) + "\n" + where + "\n";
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
    ::unlink(m_copy.c_str());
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
    DIR* dir = ::opendir(folder().c_str());
    if (!dir) return out;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (!name.ends_with(SUFFIX) || !valid_id(name.substr(0, name.size() - SUFFIX.size()))) continue;
        std::filesystem::path copy = folder() / name;
        auto held = take(copy);
        if (!held) continue;
        auto kept = read_kept(copy);
        if (!kept) continue;
        std::string now;
        if (read_regular(kept->path.c_str(), now, kept->bytes.size()) && now == kept->bytes) {
            ::unlink(copy.c_str());
            continue;
        }
        out.push_back({std::string(name.substr(0, name.size() - SUFFIX.size())), kept->path, kept->started_at_ms});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.started_at_ms < b.started_at_ms; });
    return out;
}

Result<void> put_back_unfinished_save(std::string_view id, mode_t new_mode) {
    if (!valid_id(id)) return fail("There is no such unfinished save.");
    std::filesystem::path copy = folder() / (std::string(id) + std::string(SUFFIX));
    Fd held = TRY(take(copy));
    auto kept = read_kept(copy);
    if (!kept) return fail("The kept copy of that save cannot be read.");
    Fd fd(::open(kept->path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd && errno == ENOENT) {
        TRY(save(kept->path, kept->bytes, new_mode));
    } else {
        if (!fd || ::fstat(fd.get(), &st) != 0) return fail(kept->path.string() + ": " + os_error(errno));
        if (!S_ISREG(st.st_mode)) return fail(kept->path.string() + ": not a regular file");
        // In place, the copy kept meanwhile: stopped again, it is offered again.
        if (auto written = overwrite_in_place(fd.get(), kept->bytes); !written)
            return fail(kept->path.string() + ": " + written.error());
        if (::fsync(fd.get()) != 0) return fail(kept->path.string() + ": " + os_error(errno));
    }
    ::unlink(copy.c_str());
    return {};
}

Result<void> forget_unfinished_save(std::string_view id) {
    if (!valid_id(id)) return fail("There is no such unfinished save.");
    std::filesystem::path copy = folder() / (std::string(id) + std::string(SUFFIX));
    Fd held = TRY(take(copy));
    if (::unlink(copy.c_str()) != 0) return fail(os_error(errno));
    return {};
}

}  // namespace files
