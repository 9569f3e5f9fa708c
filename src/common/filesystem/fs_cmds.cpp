/*
 * Serves the page's file commands with POSIX calls and returns failures as text. The fs_ functions
 * are the command entry points: some wrap a shared function such as read_file or write_file,
 * others do the work themselves. A save takes the write lock, optionally compares the file with
 * the version the page expects, makes missing folders, follows links to the real target and then
 * writes. The commands for unfinished saves take the same lock. Creating a file, copying, renaming
 * and deleting also ask the search index to refresh in the background.
 */
#include "common/filesystem/fs_cmds.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/filesystem/fs_ops.hpp"
#include "core/command.hpp"
#include "search/index.hpp"
#include "support/encoding.hpp"
#include "support/fd.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/unfinished_saves.hpp"
#include "support/url.hpp"
#include "support/utf8.hpp"

namespace fs_cmds {

// Serialises saves and the unfinished-save commands within this process; other processes are not
// held back by it. A std::mutex is not recursive, so code that holds it must not call write_file
// or those commands.
std::mutex WRITE_LOCK;

void to_json(nlohmann::ordered_json& j, const FsEntry& e) {
    // The "size" key is present even for an entry without a size, as null, so the page can rely on
    // the key.
    j = nlohmann::ordered_json{{"name", e.name}, {"path", e.path}, {"isDirectory", e.isDirectory}, {"size", nullptr}};
    if (e.size) j["size"] = *e.size;
}

namespace {

// Bounds the walk in save_target, so a loop such as a -> b -> a ends instead of running forever.
constexpr int MAX_LINK_HOPS = 40;

std::string lower(const std::string& text) {
    // The result is newly allocated and has to be released with g_free. GLib expects valid UTF-8
    // here; list_dir passes names that have already been through utf8::lossy.
    gchar* down = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out = down;
    g_free(down);
    return out;
}

std::string extension_or_bin(const std::string& path) {
    std::string_view name = fs_ops::last_component(path);
    std::size_t dot = name.rfind('.');
    // A dot at index 0 marks a hidden file, not an extension: ".png" gives "bin", while
    // "photo.PNG" gives "png".
    if (dot == std::string_view::npos || dot == 0) return "bin";
    std::string ext(name.substr(dot + 1));
    if (!utf8::valid(ext)) return "bin";
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Expects the extension in lower case and without its dot, as extension_or_bin returns it.
// Whatever is not listed, "bin" included, becomes application/octet-stream.
std::string_view mime_for(std::string_view ext) {
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "bmp") return "image/bmp";
    if (ext == "ico") return "image/x-icon";
    if (ext == "pdf") return "application/pdf";
    if (ext == "webp") return "image/webp";
    if (ext == "avif") return "image/avif";
    return "application/octet-stream";
}

std::string not_regular(const std::string& path) { return "Not a regular file: " + path; }
constexpr std::string_view TOO_LARGE = "Too large to open (more than 256 MiB)";
static_assert(MAX_READ_BYTES == 256ull << 20, "TOO_LARGE names the limit");
constexpr std::string_view TOO_LARGE_TEXT = "Too large to open in the editor (more than 32 MiB)";
static_assert(MAX_TEXT_BYTES == 32ull << 20, "TOO_LARGE_TEXT names the limit");

// Where a save really lands: symbolic links at the path are followed to their final target, so the
// temporary sibling is made beside that file and the rename replaces it, not the link.
std::string save_target(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat st {};
        // lstat looks at the link itself rather than at what it points to. A missing path also
        // ends the walk, so a dangling link yields the absent file it names, and the save creates
        // that file.
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        // A link's st_size is the length of its target, but some file systems such as /proc report
        // 0, hence the 4096 fallback. readlink writes no terminator and returns the length, which
        // the resize below applies.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) return current;
        target.resize(static_cast<std::size_t>(n));
        if (target.starts_with('/'))
            current = target;
        else {
            // A relative target counts from the link's own folder, not from the current directory:
            // /a/link pointing to ../b/f becomes /a/../b/f.
            std::string dir = std::filesystem::path(current).parent_path().string();
            current = dir.empty() ? target : dir + "/" + target;
        }
    }
    return current;
}

mode_t creation_mask() {
    // umask() can report the mask only by setting a new one, which would briefly affect files made
    // by other threads, so it is read from /proc instead. If the file or its Umask line is
    // missing, 022 stands.
    std::FILE* status = std::fopen("/proc/self/status", "re");
    mode_t mask = 022;
    if (!status) return mask;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(status);
    return mask;
}

Result<void> save(const std::string& path, const std::string& content, bool existed) {
    std::string target = save_target(path);
    // A pipe, socket or device is not a document: replacing it would break whatever uses it, and
    // opening a pipe for writing would wait for a reader.
    if (struct stat st{}; existed && ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return fail(not_regular(path));
    // A refusal names the file, as the writer's failures do ("{path}: {error}").
    if (existed && ::access(target.c_str(), W_OK) != 0) return fail(target + ": " + files::os_error(errno));
    // With a mask of 022 the mode passed on is 0644.
    return files::save(target, content, 0666 & ~creation_mask());
}

// The file still holds the bytes the page read or wrote last (links followed, as the save follows
// them). A file, link target or folder that is no longer there counts as gone, a file larger than
// any save writes as changed.
Result<void> unchanged_since(const std::string& path, const std::string& expected) {
    std::string bytes;
    files::ReadOutcome read = files::read_regular(path.c_str(), bytes, MAX_READ_BYTES);
    if (read.status == files::ReadOutcome::Status::NotRegular) return fail(not_regular(path));
    if (read.status == files::ReadOutcome::Status::TooLarge) return fail(std::string(CHANGED_ON_DISK));
    if (!read) {
        // ENOTDIR arises when a folder on the way has been replaced by a file, so the document is
        // just as absent as with ENOENT.
        if (read.error == ENOENT || read.error == ENOTDIR) return fail(std::string(GONE_FROM_DISK));
        return fail(path + ": " + files::os_error(read.error));
    }
    if (version_of(bytes) != expected) return fail(std::string(CHANGED_ON_DISK));
    return {};
}

}  // namespace

// A version depends on the contents alone. A file that was touched or rewritten with the same
// bytes keeps its version and still passes unchanged_since.
std::string version_of(std::string_view bytes) { return digest::sha256_hex(bytes); }

Result<std::vector<FsEntry>> list_dir(const std::string& path) {
    // The system calls below stop at the first NUL, so a path with one inside would name a
    // different file than the string says.
    TRY(fs_ops::no_nul(path));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("Not a directory: " + path);
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return fail(files::os_error(errno));
    // Adds a slash only where one is missing: "/tmp" becomes "/tmp/", and "/" stays as it is.
    const std::string base = path.ends_with('/') ? path : path + "/";
    std::vector<FsEntry> entries;
    while (dirent* e = ::readdir(dir)) {
        // This view points into the dirent, which the next readdir may overwrite, so the entry
        // needs its own copies before the loop goes on.
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        FsEntry entry;
        std::string full = base + std::string(name);
        struct stat es {};
        // Describes a link itself: a link to a folder is listed as a non-directory with the link's
        // own size. The lstat by full path is a second attempt for when the lookup relative to the
        // open folder fails.
        if (::fstatat(::dirfd(dir), e->d_name, &es, AT_SYMLINK_NOFOLLOW) == 0 || ::lstat(full.c_str(), &es) == 0) {
            entry.isDirectory = S_ISDIR(es.st_mode);
            entry.size = static_cast<std::uint64_t>(es.st_size);
        } else {
            // Reached when neither lookup worked; the entry is still listed, but its size stays
            // unset and is sent as null.
            struct stat follow {};
            entry.isDirectory = ::stat(full.c_str(), &follow) == 0 && S_ISDIR(follow.st_mode);
        }
        // The lookups above use the raw bytes of the name; only the returned copies are converted,
        // as JSON text has to be UTF-8.
        entry.name = utf8::lossy(name);
        entry.path = utf8::lossy(full);
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    if (entries.size() >= 2) {
        // Lower-cased names are computed once per entry instead of in each comparison. The key
        // starts with "not a directory", and false sorts before true, so folder "src" comes before
        // file "A.txt". The index leads back to the entry, and the stable sort keeps the order
        // read from disk for names that differ only in case.
        std::vector<std::pair<std::pair<bool, std::string>, std::size_t>> keys;
        keys.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            keys.push_back({{!entries[i].isDirectory, lower(entries[i].name)}, i});
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<FsEntry> sorted;
        sorted.reserve(entries.size());
        for (auto& [key, index] : keys) sorted.push_back(std::move(entries[index]));
        entries = std::move(sorted);
    }
    return entries;
}

Result<std::string> read_file(const std::string& path) {
    TRY(fs_ops::no_nul(path));
    struct stat st {};
    // Gives folders their own message. A failed stat falls through, so the read below reports the
    // actual error.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail("Is a directory: " + path);
    std::string bytes;
    files::ReadOutcome read = files::read_regular(path.c_str(), bytes, MAX_TEXT_BYTES);
    if (read.status == files::ReadOutcome::Status::NotRegular) return fail(not_regular(path));
    if (read.status == files::ReadOutcome::Status::TooLarge)
        return fail(std::string(TOO_LARGE_TEXT).append(": ").append(path));
    if (!read) return fail(path + ": " + files::os_error(read.error));
    // Invalid text is refused rather than repaired, because replacement characters would be
    // written into the file by the next save.
    if (!utf8::valid(bytes)) return fail(path + ": stream did not contain valid UTF-8");
    return bytes;
}

Result<std::string> read_file_data_url(const std::string& path) {
    TRY(fs_ops::no_nul(path));
    std::string bytes;
    files::ReadOutcome read = files::read_regular(path.c_str(), bytes, MAX_READ_BYTES);
    if (read.status == files::ReadOutcome::Status::NotRegular) return fail(not_regular(path));
    if (read.status == files::ReadOutcome::Status::TooLarge) return fail(std::string(TOO_LARGE));
    if (!read) return fail(files::os_error(read.error));
    std::string out = "data:";
    out.append(mime_for(extension_or_bin(path))).append(";base64,");
    // Base64 turns 3 bytes into 4 characters, so a file at the 256 MiB limit yields about 341 MiB
    // of text.
    base64::append(out, bytes);
    return out;
}

Result<void> write_file(const std::string& path, const std::string& content,
                        const std::optional<std::string>& expected_version) {
    TRY(fs_ops::checked(path));
    std::lock_guard lock(WRITE_LOCK);
    // Under the lock, before any folder is made: nothing can come between the check and the write.
    if (expected_version) TRY(unchanged_since(path, *expected_version));
    struct stat st {};
    // Recorded before the save, since afterwards the file is there either way. It switches on the
    // regular-file and writable checks in save, and a false value triggers the index refresh
    // because a new name has appeared.
    bool existed = ::stat(path.c_str(), &st) == 0;
    std::string parent = std::filesystem::path(path).parent_path().string();
    if (!parent.empty())
        if (int err = fs_ops::make_dirs(parent); err != 0) return fail(path + ": " + files::os_error(err));
    TRY(save(path, content, existed));
    if (!existed) search_walk::refresh_in_background();
    return {};
}

Result<std::vector<FsEntry>> fs_list_dir(std::string path) { return list_dir(path); }
Result<std::string> fs_read_file(std::string path) { return read_file(path); }
Result<app::RawBytes> fs_read_text(std::string path) {
    auto text = read_file(path);
    if (!text) return fail(text.error());
    return app::RawBytes{std::move(*text)};
}
Result<std::string> fs_read_file_data_url(std::string path) { return read_file_data_url(path); }

bool fs_exists(std::string path) {
    struct stat st {};
    // stat follows links, so a dangling link counts as absent; so does a path that cannot be
    // reached for lack of permission.
    return !path.empty() && fs_ops::no_nul(path) && ::stat(path.c_str(), &st) == 0;
}

Result<void> fs_write_file(std::string path, std::string content, std::optional<std::string> expected_version) {
    return write_file(path, content, expected_version);
}

void fs_write_file_raw(app::CommandCall& call) {
    auto save = [&]() -> Result<void> {
        std::string_view path = call.header("x-file-path");
        if (path.empty()) return fail("Missing file path.");
        std::optional<std::string> expected;
        if (std::string_view version = call.header("x-file-version"); !version.empty()) expected = std::string(version);
        // Empties call.body, so nothing after this point may read it.
        std::string content = std::move(call.body);
        // The path is decoded before write_file checks it, so the check sees the real characters
        // and not their percent escapes.
        return write_file(url::percent_decode(path), content, expected);
    };
    app::Answer answer;
    try {
        auto saved = save();
        answer = saved ? app::Answer::json("null") : app::Answer::error(saved.error());
    } catch (const std::exception& e) {
        answer = app::Answer::error(std::string("background task failed: ") + e.what());
    }
    // Success, refusal and a caught exception all meet here, so the call gets one answer on each
    // of these routes.
    call.answer(std::move(answer));
}

Result<void> fs_create_dir(std::string path) {
    TRY(fs_ops::checked(path));
    TRY(fs_ops::must_not_exist(path));
    if (int err = fs_ops::make_dirs(path); err != 0) return fail(files::os_error(err));
    return {};
}

Result<void> fs_create_file(std::string path) {
    TRY(fs_ops::checked(path));
    // O_EXCL makes the existence test and the creation one step, so a file that appears in between
    // is reported as existing, never opened or truncated.
    if (!files::Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666))) {
        if (errno == EEXIST) return fail(fs_ops::already_exists(path));
        return fail(files::os_error(errno));
    }
    search_walk::refresh_in_background();
    return {};
}

Result<void> fs_copy(std::string from, std::string to) {
    TRY(fs_ops::checked(from));
    TRY(fs_ops::checked(to));
    TRY(fs_ops::must_not_exist(to));
    TRY(fs_ops::copy_recursive(fs_ops::entry_path(from), to));
    search_walk::refresh_in_background();
    return {};
}

Result<void> fs_rename(std::string from, std::string to) {
    TRY(fs_ops::checked(from));
    TRY(fs_ops::checked(to));
    from = fs_ops::entry_path(from);
    to = fs_ops::entry_path(to);
    if (fs_ops::same_path(from, to)) return {};
    struct stat st {};
    // rename() replaces an existing file without asking, so an occupied target is refused unless
    // both names resolve to the same path.
    if (::stat(to.c_str(), &st) != 0) {
        // Catches moving /a to /a/b, which rename() would reject with a less helpful "invalid
        // argument".
        if (fs_ops::starts_with_path(to, from)) return fail("Cannot move a folder into itself");
    } else {
        // realpath allocates its result or returns null on failure. Null on either side counts as
        // "not the same", and free accepts null.
        char* a = ::realpath(from.c_str(), nullptr);
        char* b = ::realpath(to.c_str(), nullptr);
        bool same = a && b && std::string_view(a) == std::string_view(b);
        std::free(a);
        std::free(b);
        if (!same) return fail(fs_ops::already_exists(to));
    }
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(files::os_error(errno));
    search_walk::refresh_in_background();
    return {};
}

Result<void> fs_delete(std::string path) {
    TRY(fs_ops::checked(path));
    if (fs_ops::last_component(path).empty())  // only the root has none once the path rule holds
        return fail("Refusing to delete a drive root");
    path = fs_ops::entry_path(path);
    struct stat st {};
    // lstat keeps a link to a folder out of the directory branch, so the link is removed and the
    // folder it points to is left alone.
    if (::lstat(path.c_str(), &st) != 0) return fail(files::os_error(errno));
    if (S_ISDIR(st.st_mode)) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (ec) return fail(files::os_error(ec.value()));
    } else if (::unlink(path.c_str()) != 0 && ::rmdir(path.c_str()) != 0) {
        return fail(files::os_error(errno));
    }
    search_walk::refresh_in_background();
    return {};
}

void to_json(nlohmann::ordered_json& j, const FsUnfinishedSave& e) {
    j = nlohmann::ordered_json{{"id", e.id},
                               {"path", e.path},
                               {"startedAt", e.startedAt},
                               {"state", e.state},
                               {"changedAt", json::or_null(e.changedAt)},
                               {"movedTo", json::or_null(e.movedTo)},
                               {"hasText", e.hasText}};
}

// Under the write lock: no save of this process is between keeping its copy and letting it go.
Result<std::vector<FsUnfinishedSave>> fs_unfinished_saves() {
    std::lock_guard lock(WRITE_LOCK);
    std::vector<FsUnfinishedSave> out;
    for (auto& save : files::unfinished_saves()) {
        std::optional<std::string> moved;
        if (save.moved_to) moved = utf8::lossy(save.moved_to->native());
        out.push_back({std::move(save.id), utf8::lossy(save.path.native()), save.started_at_ms,
                       std::string(files::since_stop_name(save.since)), save.changed_at_ms, std::move(moved),
                       save.has_text});
    }
    return out;
}

Result<nlohmann::ordered_json> fs_restore_unfinished_save(std::string id, std::optional<std::string> seen) {
    std::optional<files::SinceStop> agreed;
    // Turns a state name, as listed by fs_unfinished_saves, back into its enum value. A missing or
    // unknown name leaves agreed empty.
    for (auto since : {files::SinceStop::Changed, files::SinceStop::Replaced, files::SinceStop::Gone})
        if (seen && *seen == files::since_stop_name(since)) agreed = since;
    std::lock_guard lock(WRITE_LOCK);
    auto note = TRY(files::put_back_unfinished_save(id, agreed, 0666 & ~creation_mask()));
    // An empty note becomes JSON null, so the page can tell "nothing to say" from a text.
    if (note.empty()) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json(note);
}

Result<void> fs_forget_unfinished_save(std::string id) {
    std::lock_guard lock(WRITE_LOCK);
    return files::forget_unfinished_save(id);
}

Result<app::RawBytes> fs_unfinished_save_text(std::string id) {
    std::lock_guard lock(WRITE_LOCK);
    auto text = files::unfinished_save_text(id);
    if (!text) return fail(text.error());
    return app::RawBytes{std::move(*text)};
}

}  // namespace fs_cmds
