/*
 * Turns the path text of file tools into normalised byte paths and opens items below one bound
 * project folder. A path goes through resolve, which works on text alone, and the caller then
 * tests the result with inside; open_path repeats that test, drops the root's components and hands
 * the remaining names to the handle layer. The AuthorizedFile it returns is used up by snapshot,
 * which reads through the open handle and not by path.
 */
#include "plugins/files/file_scope.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "plugins/files/file_handles.hpp"
#include "support/ascii.hpp"
#include "support/utf8.hpp"

namespace plugins::file_scope {

namespace {

FileError local_only() { return FileError::make("invalid-path", "Only local file paths are supported."); }

// Appends the name's lower case to `out`.
void append_lower(std::string_view name, std::string& out) {
    // Most names are ASCII, whose lower case needs no decoding (nor GLib's allocations).
    if (std::ranges::all_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.reserve(out.size() + name.size());
        for (char c : name) out += ascii::lower(c);
        return;
    }
    // A file name may hold any bytes while g_utf8_strdown expects valid UTF-8, so the name is
    // repaired first.
    const std::string text = utf8::lossy(name);
    gchar* folded = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
    if (folded) out += folded;
    g_free(folded);
}

}  // namespace

// The views point into `path`, which must outlive them. Empty parts vanish, so "/a//b/" gives "a"
// and "b" and "/" gives nothing; "." and ".." are kept as ordinary parts.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(i, end - i);
        if (!part.empty()) out.push_back(part);
        i = end + 1;
    }
    return out;
}

FileError unavailable(std::string message) { return FileError::make("file-unavailable", std::move(message)); }

FileResult<void> validate_path(std::string_view path) {
    // The length 3 keeps the NUL in the set; built from the bare literal, the view would end at it
    // and match nothing.
    if (path.empty() || path.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos ||
        path.starts_with("//"))
        return local_only();
    return {};
}

bool inside(std::string_view path, std::string_view folder) {
    const auto outer = components(folder);
    const auto inner = components(path);
    // The size test comes first because std::equal reads as many parts of `inner` as `outer` has.
    return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::string_view file_name(std::string_view path) {
    auto parts = components(path);
    return parts.empty() ? std::string_view() : parts.back();
}

std::optional<std::string> parent(std::string_view path) {
    auto parts = components(path);
    if (parts.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) out.append("/").append(parts[i]);
    return out.empty() ? "/" : out;
}

std::string join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // Without this test "/" joined with "a" would become "//a", which validate_path refuses.
    if (!out.ends_with('/')) out += '/';
    return out.append(name);
}

FileResult<Snapshot> AuthorizedFile::snapshot(std::uint64_t limit) && {
    AuthorizedFile item = std::move(*this);  // closed on every return
    // The cap also keeps limit + 1 below from wrapping to 0.
    limit = std::min(limit, MAX_SNAPSHOT);
    // Read straight into the string, sized from fstat (one byte more, to see growth past the limit);
    // the size is only a hint, so a file that grows or shrinks meanwhile still reads correctly.
    struct stat info {};
    std::uint64_t hint = ::fstat(item.file.get(), &info) == 0 && info.st_size > 0 ? info.st_size : 0;
    std::string bytes;
    // A 200,000-byte file under a 1 MiB limit gets 200,001 bytes, so the read that reports the end
    // still has room and the buffer need not grow. Small files get 65,536.
    bytes.resize(std::min<std::uint64_t>(std::max<std::uint64_t>(hint, 65535), limit) + 1);
    std::size_t filled = 0;
    while (filled <= limit) {
        // Here filled is at most limit, so the new size is larger than the old one; a read of zero
        // bytes would return 0 and pass for the end of the file.
        if (filled == bytes.size()) bytes.resize(std::min<std::uint64_t>(bytes.size() * 2, limit + 1));
        const ssize_t got = ::read(item.file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return unavailable(std::strerror(errno));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    if (bytes.size() > limit) return FileError::make("file-too-large", "The file exceeds the allowed size.");
    return Snapshot{std::move(item.path), std::move(bytes)};
}

FileResult<std::shared_ptr<const ProjectScope>> ProjectScope::bind(std::string_view root) {
    FILE_CHECK(validate_path(root));
    if (!root.starts_with('/')) return FileError::make("missing-scope", "File access requires a project folder.");
    if (!file_handles::installed()) return unavailable(std::string(NO_LAYER));
    auto handle = FILE_TRY(file_handles::open_root(root));
    return std::make_shared<const ProjectScope>(std::string(root), std::move(handle));
}

FileResult<std::string> ProjectScope::resolve(std::string_view path) const {
    FILE_CHECK(validate_path(path));
    const std::string joined = path.starts_with('/') ? std::string(path) : join(m_root, path);
    std::vector<std::string_view> kept;
    for (auto part : components(joined)) {
        if (part == ".") continue;
        // Under root "/p" the path "../q/./a" becomes "/q/a": leaving the root is allowed here and
        // judged by the caller, but climbing above "/" is refused.
        if (part == "..") {
            if (kept.empty()) return FileError::make("not-authorized", std::string(NOT_AUTHORIZED));
            kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::string out(kept.empty() ? 1 : 0, '/');
    for (auto part : kept) out.append("/").append(part);
    FILE_CHECK(validate_path(out));
    return out;
}

FileResult<AuthorizedFile> ProjectScope::open_path(std::string_view path, bool folder) const {
    if (!file_handles::installed() || !m_handle) return unavailable(std::string(NO_LAYER));
    if (!path.starts_with('/') || !inside(path, m_root))
        return FileError::make("not-authorized", std::string(NOT_AUTHORIZED));
    auto names = components(path);
    // inside held above, so the root's parts come first: root "/p" and path "/p/a/b" leave "a" and
    // "b", and the root itself leaves no names.
    names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(components(m_root).size()));
    // inside compares text only, so "/p/../x" passes it; without this refusal the ".." would reach
    // the handle layer.
    for (auto name : names)
        if (name == "." || name == "..") return local_only();  // callers pass normalised paths only
    return file_handles::open_below(m_handle.get(), names, std::string(path), folder);
}

std::string ProjectScope::listing_key(bool directory, std::string_view name) {
    std::string key(1, directory ? '\0' : '\1');
    append_lower(name, key);
    return key;
}

}  // namespace plugins::file_scope
