#include "documents/write.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "common/filesystem/fs_cmds.hpp"
#include "support/encoding.hpp"
#include "support/fd.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"

namespace documents {
namespace {

Result<std::string> read_capped(int fd, std::uint64_t cap) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() <= cap) {
        auto want = std::min<std::uint64_t>(sizeof buffer, cap + 1 - bytes.size());
        auto got = ::read(fd, buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(files::os_error(errno));
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::string too_large(std::uint64_t cap) {
    auto mib = cap / 1048576 + (cap % 1048576 != 0 ? 1 : 0);
    return "The document is too large to open (" + std::to_string(mib) + " MiB maximum).";
}

}  // namespace

Result<std::string> read_snapshot(const std::string& path, std::uint64_t max_bytes) {
    // Non-blocking, so a FIFO never holds a worker; it is refused below.
    files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return fail(files::os_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(files::os_error(errno));
    if (S_ISDIR(st.st_mode)) return fail("This is a folder, not a document.");
    if (!S_ISREG(st.st_mode)) return fail("Not a regular file: " + path);
    std::uint64_t cap = max_bytes == 0 ? 1 : std::min(max_bytes, MAX_DOCUMENT_BYTES);
    if (static_cast<std::uint64_t>(st.st_size) > cap) return fail(too_large(cap));
    auto bytes = TRY(read_capped(fd.get(), cap));
    if (bytes.size() > cap) return fail(too_large(cap));
    return bytes;
}

}  // namespace documents

namespace documents::write {
namespace {

std::mutex g_hook_lock;
std::function<void()> g_before_second_check;
std::function<std::uint64_t()> g_clock;

// More names taken in a row than the folder keeps means something else fills it; the save fails.
constexpr int MAX_TAKEN_NAMES = static_cast<int>(BACKUPS_IN_FOLDER) + 1;

std::uint64_t now_millis() {
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

constexpr std::string_view NOT_SAVEABLE = "not a document Quillmark can save";

// Locale-independent full lower-casing, so a backup's group never depends on the user's locale.
std::string lower_case(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        auto [cp, length] = utf8::code_point_at(text, i);
        if (cp == 0x130) {
            out += "i\xCC\x87";  // İ lower-cases to i and a combining dot above
        } else {
            utf8::append(out, static_cast<char32_t>(g_unichar_tolower(static_cast<gunichar>(cp))));
        }
        i += length;
    }
    return out;
}

// Backup copies and the final rename fail this way when another program holds the file.
bool busy(int err) { return err == EBUSY || err == ETXTBSY; }

Saved failed(WriteError::Kind kind, std::string text = {}) { return {false, {}, {kind, std::move(text)}}; }

void prune(const std::filesystem::path& backups, const std::string& group) {
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
    std::vector<std::filesystem::path> mine;
    for (const auto& entry : entries)
        if (entry.filename().native().find("-" + group + "-") != std::string::npos) mine.push_back(entry);
    for (std::size_t i = 0; i + BACKUPS_PER_DOCUMENT < mine.size(); ++i) std::filesystem::remove(mine[i], ec);
    std::vector<std::filesystem::path> left;
    for (const auto& entry : entries)
        if (std::filesystem::symlink_status(entry, ec).type() != std::filesystem::file_type::not_found && !ec)
            left.push_back(entry);
    for (std::size_t i = 0; i + BACKUPS_IN_FOLDER < left.size(); ++i) std::filesystem::remove(left[i], ec);
}

// The errno at the end of a writer's message, "… (os error N)"; 0 when there is none.
int os_error_in(std::string_view message) {
    constexpr std::string_view MARK = "(os error ";
    auto at = message.rfind(MARK);
    if (at == std::string_view::npos) return 0;
    return std::atoi(std::string(message.substr(at + MARK.size())).c_str());
}

// The backups folder, private like the program's other files: made 0700, and narrowed to that when
// an earlier version made it wider.
Result<void> private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    files::create_private_folders(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(folder.string() + ": " + files::os_error(errno));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return fail(folder.string() + ": " + files::os_error(errno));
    if (!S_ISDIR(st.st_mode)) return fail(folder.string() + ": not a folder");
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::chmod(folder.c_str(), 0700) != 0)
        return fail(folder.string() + ": " + files::os_error(errno));
    return {};
}

}  // namespace

std::string WriteError::message() const {
    switch (kind) {
        case Kind::Conflict:
            return "The file changed on disk since it was opened. Reload it before saving; your edits were not "
                   "written.";
        case Kind::Busy:
            return "Another program has this file open, or it cannot be replaced here. Close it there and save "
                   "again; the original was not changed.";
        case Kind::Other: break;
    }
    // A save in place that could not be undone says where the earlier version is instead.
    if (text.ends_with('.')) return "Could not save: " + text;
    return "Could not save: " + text + ". The original was not changed.";
}

std::string digest(std::string_view bytes) { return digest::sha256_hex(bytes); }

Result<std::string> current_version(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(files::os_error(errno));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > MAX_DOCUMENT_BYTES)
        return fail(std::string(NOT_SAVEABLE));
    std::string bytes;
    auto read = files::read_regular(path.c_str(), bytes, MAX_DOCUMENT_BYTES);
    if (read.status == files::ReadOutcome::Status::Failed) return fail(files::os_error(read.error));
    if (!read) return fail(std::string(NOT_SAVEABLE));
    return digest(bytes);
}

std::string backup_name(const std::filesystem::path& canonical, std::uint64_t millis) {
    auto group = digest::sha256_hex(lower_case(utf8::lossy(canonical.native()))).substr(0, 12);
    auto name = utf8::lossy(canonical.filename().native());
    // The last 60 characters, counted as characters, not bytes.
    std::size_t start = name.size();
    for (int count = 0; start > 0 && count < 60; ++count) start = utf8::boundary_backward(name, start - 1);
    auto stamp = std::to_string(millis);
    if (stamp.size() < 15) stamp.insert(0, 15 - stamp.size(), '0');
    return stamp + "-" + group + "-" + name.substr(start);
}

void set_before_second_check(std::function<void()> hook) {
    std::lock_guard lock(g_hook_lock);
    g_before_second_check = std::move(hook);
}

void set_clock(std::function<std::uint64_t()> millis) {
    std::lock_guard lock(g_hook_lock);
    g_clock = std::move(millis);
}

Saved write(const std::string& path, const std::string& expected_version, std::string_view bytes,
            const std::filesystem::path& backups) {
    if (bytes.size() > MAX_DOCUMENT_BYTES) return failed(WriteError::Kind::Other, "the document is larger than 32 MiB");
    std::lock_guard lock(fs_cmds::WRITE_LOCK);
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return failed(WriteError::Kind::Other, files::os_error(ec.value()));
    struct stat st {};
    if (::stat(canonical.c_str(), &st) != 0) return failed(WriteError::Kind::Other, files::os_error(errno));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > MAX_DOCUMENT_BYTES)
        return failed(WriteError::Kind::Other, std::string(NOT_SAVEABLE));
    // One read gives the version and the backup, so the backup is exactly the version checked.
    std::string old_bytes;
    auto read = files::read_regular(canonical.c_str(), old_bytes, MAX_DOCUMENT_BYTES);
    if (read.status == files::ReadOutcome::Status::Failed)
        return failed(WriteError::Kind::Other, canonical.string() + ": " + files::os_error(read.error));
    if (!read) return failed(WriteError::Kind::Other, std::string(NOT_SAVEABLE));
    if (digest(old_bytes) != expected_version) return failed(WriteError::Kind::Conflict);
    // As a text save: a file the user may not write is not written, whatever its folder allows.
    if (::access(canonical.c_str(), W_OK) != 0)
        return failed(WriteError::Kind::Other, canonical.string() + ": " + files::os_error(errno));
    if (auto made = private_folder(backups); !made) return failed(WriteError::Kind::Other, made.error());
    std::uint64_t millis = 0;
    {
        std::lock_guard hook_lock(g_hook_lock);
        millis = g_clock ? g_clock() : now_millis();
    }
    // Two saves within one millisecond would take one name: the later takes the next free
    // millisecond, so a save never fails for an earlier backup and names keep their order.
    std::string name;
    for (int taken = 0;; ++taken) {
        name = backup_name(canonical, millis + static_cast<std::uint64_t>(taken));
        auto copied = files::create_new(backups / name, old_bytes, 0600);
        if (copied) break;
        int err = os_error_in(copied.error());
        if (err != EEXIST || taken >= MAX_TAKEN_NAMES)
            return failed(busy(err) ? WriteError::Kind::Busy : WriteError::Kind::Other, copied.error());
    }
    prune(backups, name.substr(16, 12));

    // The one writer of the user's files keeps the document the same file: owner, mode, links,
    // attributes and ACL, in place where a new file would differ, and nothing left beside it.
    bool conflict = false;
    auto saved = files::save(canonical, bytes, st.st_mode & 07777, [&]() -> Result<void> {
        {
            std::lock_guard hook_lock(g_hook_lock);
            if (g_before_second_check) g_before_second_check();
        }
        auto again = current_version(canonical);
        if (!again) return fail(canonical.string() + ": " + again.error());
        if (*again != expected_version) {
            conflict = true;
            return fail("changed");
        }
        return {};
    });
    if (conflict) return failed(WriteError::Kind::Conflict);
    if (!saved) {
        int err = os_error_in(saved.error());
        return failed(busy(err) ? WriteError::Kind::Busy : WriteError::Kind::Other, saved.error());
    }
    return {true, digest(bytes), {}};
}

}  // namespace documents::write
