/*
 * Keeps file access inside one project folder by working on paths as lists of components and
 * opening files below a root handle. A scope is bound to a root first; a requested path then goes
 * through resolve, which normalises its text, and open_path, which checks it against the root and
 * opens it relative to the handle. An opened file is consumed by snapshot, which reads it up to a
 * size limit. The path helpers never touch the disk, so symbolic links play no part in their
 * answers.
 */
#include "plugins/file_scope.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "plugins/file_handles.hpp"
#include "support/utf8.hpp"

namespace plugins::file_scope {

namespace {

FileError local_only() { return FileError::make("invalid-path", "Only local file paths are supported."); }

// GLib expects valid UTF-8, so broken bytes are replaced before folding. The folded copy belongs
// to the caller and is released here once copied.
std::string lower(std::string_view name) {
    const std::string text = utf8::lossy(name);
    gchar* folded = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = folded ? folded : "";
    g_free(folded);
    return out;
}

}  // namespace

// Splits on slashes and drops empty parts, so "/a//b/" gives "a" and "b", and "/" gives nothing.
// Dots are kept as ordinary parts. The views point into the argument, whose text must outlive
// them.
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
    // The explicit length 3 is needed because the set begins with a NUL, which would otherwise end
    // the literal at once and leave nothing to search for.
    if (path.empty() || path.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos ||
        path.starts_with("//"))
        return local_only();
    return {};
}

// Compares whole components, not characters: "/work/app2" is not inside "/work/app", although the
// text begins the same. A folder is inside itself, and "/" contains every path. Dot parts are not
// interpreted, so the path has to be normalised beforehand.
bool inside(std::string_view path, std::string_view folder) {
    const auto outer = components(folder);
    const auto inner = components(path);
    return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::string_view file_name(std::string_view path) {
    auto parts = components(path);
    return parts.empty() ? std::string_view() : parts.back();
}

// Rebuilds the path without its last component: "/a/b" gives "/a", "/a" gives "/", and "/" has no
// parent. The result always starts with a slash, even for a relative argument.
std::optional<std::string> parent(std::string_view path) {
    auto parts = components(path);
    if (parts.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) out.append("/").append(parts[i]);
    return out.empty() ? "/" : out;
}

std::string join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.ends_with('/')) out += '/';
    return out.append(name);
}

FileResult<Snapshot> AuthorizedFile::snapshot(std::uint64_t limit) && {
    AuthorizedFile item = std::move(*this);  // closed on every return
    limit = std::min(limit, MAX_SNAPSHOT);
    std::string bytes;
    char buffer[65536];
    // Reads at most one byte beyond the limit, enough to tell a full file from an oversized one
    // without loading the rest. With a limit of 10, a 10-byte file asks for one more byte, gets 0
    // and succeeds, while a longer file reaches 11 bytes and is refused.
    while (bytes.size() <= limit) {
        const std::size_t want = std::min<std::uint64_t>(sizeof buffer, limit + 1 - bytes.size());
        const ssize_t got = ::read(item.file.get(), buffer, want);
        if (got < 0) {
            // An interrupted read transferred nothing, so the same request is repeated.
            if (errno == EINTR) continue;
            return unavailable(std::strerror(errno));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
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

// Works on text alone. With root "/p", "src/../a.txt" becomes "/p/a.txt" and "../q" becomes "/q".
// The second is outside the root yet succeeds here, because only climbing above "/" fails;
// open_path does the check against the root.
FileResult<std::string> ProjectScope::resolve(std::string_view path) const {
    FILE_CHECK(validate_path(path));
    const std::string joined = path.starts_with('/') ? std::string(path) : join(m_root, path);
    std::vector<std::string_view> kept;
    for (auto part : components(joined)) {
        if (part == ".") continue;
        if (part == "..") {
            if (kept.empty()) return FileError::make("not-authorized", std::string(NOT_AUTHORIZED));
            kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    // Starts with a single slash only when no component is left, so that "/p/.." gives "/" and
    // other paths do not begin with two slashes.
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
    // What remains is relative to the root handle: root "/p" and path "/p/src/a.txt" leave "src"
    // and "a.txt". For the root itself the list is empty. The erase stays in range because inside
    // has already proved that the path has at least as many components.
    names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(components(m_root).size()));
    for (auto name : names)
        if (name == "." || name == "..") return local_only();  // callers pass normalised paths only
    return file_handles::open_below(m_handle.get(), names, std::string(path), folder);
}

// Sorts folders before files, and each group by lowercased name. The flag is negated because false
// sorts first. For the files "b" and "A" and the folder "z" the order is "z", "A", "b". An entry
// without a boolean "isDirectory" counts as a file, and one without a text name sorts as an empty
// name.
void ProjectScope::list(std::vector<nlohmann::json>& entries) {
    if (entries.size() < 2) return;
    std::vector<std::pair<std::pair<bool, std::string>, std::size_t>> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        auto dir = entry.find("isDirectory");
        const bool folder = dir != entry.end() && dir->is_boolean() && dir->get<bool>();
        auto name = entry.find("name");
        keys.push_back({{!folder, lower(name != entry.end() && name->is_string() ? name->get_ref<const std::string&>()
                                                                                 : std::string())},
                        i});
    }
    // Sorts small keys with their indexes, so each name is folded once and the JSON values move
    // only once afterwards. Stability keeps names that differ only in case in their incoming
    // order.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<nlohmann::json> sorted;
    sorted.reserve(entries.size());
    for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
    entries = std::move(sorted);
}

}  // namespace plugins::file_scope
