#include "integrations/integration_config.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <iterator>
#include <map>
#include <memory>

#include "integrations/json_scan.hpp"
#include "support/fs.hpp"
#include "support/fs_temporaries.hpp"
#include "support/paths.hpp"
#include "support/utf8.hpp"

namespace integration_config {
namespace {

using json_scan::ascii_space;
using json_scan::NONE;

std::filesystem::path sibling(const std::filesystem::path& path, const char* extension) {
    return std::filesystem::path(path).replace_extension(extension);
}

// Blanks [from, to) of `s` with spaces.
void blank_range(std::string& s, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < s.size(); ++i) s[i] = ' ';
}

// Calls `visit(i)` for each byte outside string literals (a backslash carries the next byte inside
// them); it answers the last index it dealt with.
template <typename Visit>
void outside_strings(const std::string& s, Visit visit) {
    bool in_string = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else {
            i = visit(i);
        }
    }
}

// Index of the first byte at or after `i` that is not one of the four whitespace bytes.
std::size_t next_significant(std::string_view s, std::size_t i) { return json_scan::skip_forward(s, i, ascii_space); }

// Index of the value of the root object's member `key` in the cleaned text: the scan counts
// brackets outside strings and takes a string that ends at depth 1 before a ":" as a member name.
std::size_t member_name_end(std::string_view clean, std::string_view key) {
    int depth = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        char c = clean[i];
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
        else if (c == '"') {
            std::size_t end = json_scan::string_end(clean, i);
            if (end == NONE) return NONE;
            std::size_t after = next_significant(clean, end);
            if (depth == 1 && after < clean.size() && clean[after] == ':') {
                auto name = json_scan::decode_string(clean.substr(i, end - i));
                if (name && *name == key) return after + 1;
            }
            i = end - 1;
        }
    }
    return NONE;
}

Error unsafe_list() { return fail("The plugin list could not be edited safely; edit it by hand"); }

}  // namespace

std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path) {
    static std::mutex registry_mutex;  // guards locks; never held while a path lock is awaited
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(path, ec);
    if (ec) canonical = std::filesystem::absolute(path, ec);
    std::mutex* lock;
    {
        std::lock_guard guard(registry_mutex);
        auto& slot = locks[canonical.string()];
        if (!slot) slot = std::make_unique<std::mutex>();
        lock = slot.get();
    }
    return std::unique_lock(*lock);
}

Result<std::string> read_text(const std::filesystem::path& path) {
    auto text = TRY(files::read_all(path));
    if (!utf8::valid(text)) return fail(path.string() + ": stream did not contain valid UTF-8");
    return text;
}

namespace {

Error not_regular(const std::filesystem::path& path) { return fail(path.string() + ": not a regular file"); }

// Whether `path` lies inside `folder`, both canonical, compared component by component.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto rest = path.lexically_relative(folder);
    return !rest.empty() && *rest.begin() != "..";
}

Error outside_home(const std::filesystem::path& path) {
    return fail(path.string() + " is a symbolic link to a file outside the home folder");
}

// Every link among the path's folders must lead into the home folder, as a link at the file itself
// must: a linked tool folder would otherwise take the file, its backup and our scripts out of it.
// Links on the home folder's own way (a linked /home) belong to the home, not to the tool.
Result<void> folders_stay_home(const std::filesystem::path& path, const std::filesystem::path& home) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return fail(path.string() + ": " + files::os_error(ec.value()));
    const auto home_path = std::filesystem::absolute(paths::home(), ec).lexically_normal();
    std::filesystem::path prefix;
    for (auto part = absolute.begin(); part != absolute.end() && std::next(part) != absolute.end(); ++part) {
        prefix /= *part;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        if (inside(home_path, prefix.lexically_normal())) continue;
        auto resolved = std::filesystem::canonical(prefix, ec);
        if (ec) return fail(path.string() + ": " + files::os_error(ec.value()));
        if (home.empty() || !inside(resolved, home)) return outside_home(path);
    }
    return {};
}

// The file whose bytes a write replaces: the path itself (a regular file, or nothing yet), or the
// regular file inside the home folder that a link at the path finally leads to, so the user's
// dotfile link stays a link. Anything else is refused and nothing is written.
Result<std::filesystem::path> write_target(const std::filesystem::path& path) {
    std::error_code ec;
    auto home = std::filesystem::canonical(paths::home(), ec);
    if (ec) home.clear();
    TRY(folders_stay_home(path, home));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // Nothing there yet, or a file where a folder should be: the write itself fails with that.
        if (errno == ENOENT || errno == ENOTDIR) return path;
        return fail(path.string() + ": " + files::os_error(errno));
    }
    if (S_ISREG(st.st_mode)) return path;
    if (!S_ISLNK(st.st_mode)) return not_regular(path);
    auto target = std::filesystem::canonical(path, ec);
    if (ec == std::errc::no_such_file_or_directory)
        return fail(path.string() + " is a symbolic link to a file that does not exist");
    if (ec) return fail(path.string() + ": " + files::os_error(ec.value()));
    if (::stat(target.c_str(), &st) != 0) return fail(path.string() + ": " + files::os_error(errno));
    if (!S_ISREG(st.st_mode)) return not_regular(path);
    if (home.empty() || !inside(target, home)) return outside_home(path);
    return target;
}

}  // namespace

Result<void> writable(const std::filesystem::path& path) {
    TRY(write_target(path));
    return {};
}

Result<void> write_config_with(const std::filesystem::path& path, std::string_view contents, Backup backup) {
    auto target = TRY(write_target(path));
    auto temp_stem = sibling(target, "quillmark-tmp");
    auto backup_path = sibling(path, "quillmark-backup");
    // Temporary files of a writer that was killed before its rename; a living writer's are kept.
    files::remove_abandoned_temporaries(temp_stem);
    files::remove_abandoned_temporaries(backup_path.string() + ".tmp");
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        auto current = TRY(read_text(target));
        if (current == contents) return {};
        struct stat seen {};
        if (backup == Backup::Yes && ::lstat(backup_path.c_str(), &seen) != 0)
            TRY(files::create_new(backup_path, current, st.st_mode & 07777));
    }
    return files::replace(target, contents, {temp_stem, files::Perms::KeepOrPrivate, false});
}

std::string clean_jsonc(std::string_view text) {
    std::string out(text);
    outside_strings(out, [&](std::size_t i) {
        if (out[i] != '/' || i + 1 >= out.size()) return i;
        std::size_t end = NONE;
        if (out[i + 1] == '/') {
            end = out.find('\n', i);
            if (end == NONE) end = out.size();
        } else if (out[i + 1] == '*') {
            std::size_t close = out.find("*/", i + 2);
            end = close == NONE ? out.size() : close + 2;
        }
        if (end == NONE) return i;
        blank_range(out, i, end);
        return end - 1;
    });
    outside_strings(out, [&](std::size_t i) {
        if (out[i] == ',') {
            std::size_t next = next_significant(out, i + 1);
            if (next < out.size() && (out[next] == ']' || out[next] == '}')) out[i] = ' ';
        }
        return i;
    });
    return out;
}

Result<std::string> add_plugin(std::string_view text, std::string_view key, std::string_view entry) {
    std::string clean = clean_jsonc(text);
    auto document = TRY(json_scan::parse(clean));
    if (!document.is_object()) return fail("config must be an object");
    std::string quoted = json_scan::quote(entry);
    std::string out;

    if (auto member = document.find(key); member != document.end()) {
        if (!member->is_array()) return fail("plugins must be an array");
        for (const auto& item : *member)
            if (item.is_string() && item.get_ref<const std::string&>() == entry) return std::string(text);
        std::size_t colon = member_name_end(clean, key);
        if (colon == NONE) return fail("plugin registration not found");
        std::size_t open = clean.find('[', colon);
        if (open == NONE) return fail("missing plugin array");
        out.append(text.substr(0, open + 1)).append(quoted);
        if (!member->empty()) out.push_back(',');
        out.append(text.substr(open + 1));
        member->insert(member->begin(), std::string(entry));
    } else {
        std::size_t open = clean.find('{');
        if (open == NONE) return fail("missing config object");
        out.append(text.substr(0, open + 1)).append(line_break(text)).append("  ");
        out.append(json_scan::quote(key)).append(": [");
        out.append(quoted).append("]");
        if (!document.empty()) out.push_back(',');
        out.append(text.substr(open + 1));
        document[std::string(key)] = json::Value::array({std::string(entry)});
    }
    // A duplicated member name, for one, would take the entry where the reader does not look: the
    // next installation would add it again, for ever.
    auto check = json_scan::parse_jsonc(out);
    if (!check || *check != document) return unsafe_list();
    return out;
}

Result<std::string> remove_plugin(std::string_view text, std::string_view key, std::string_view entry) {
    std::string clean = clean_jsonc(text);
    auto document = TRY(json_scan::parse(clean));
    auto member = document.is_object() ? document.find(key) : document.end();
    if (member == document.end() || !member->is_array()) return std::string(text);
    auto& expected = document;
    auto& list = expected[std::string(key)];
    auto kept = json::Value::array();
    for (const auto& item : list)
        if (!(item.is_string() && item.get_ref<const std::string&>() == entry)) kept.push_back(item);
    if (kept.size() == list.size()) return std::string(text);
    list = std::move(kept);

    std::string quoted = json_scan::quote(entry);
    for (std::size_t at = clean.find(quoted); at != NONE; at = clean.find(quoted, at + quoted.size())) {
        std::size_t end = at + quoted.size();
        std::size_t from = at, to = end;
        std::size_t after = next_significant(clean, end);
        std::size_t before = at;
        while (before > 0 && ascii_space(clean[before - 1])) --before;
        if (after < clean.size() && clean[after] == ',') {
            to = next_significant(clean, after + 1);
        } else if (before > 0 && clean[before - 1] == ',') {
            from = before - 1;
        }
        std::string candidate = std::string(text.substr(0, from)).append(text.substr(to));
        auto check = json_scan::parse_jsonc(candidate);
        if (check && *check == expected) return candidate;
    }
    return unsafe_list();
}

std::string_view line_break(std::string_view text) {
    std::size_t feed = text.find('\n');
    return feed != NONE && feed > 0 && text[feed - 1] == '\r' ? "\r\n" : "\n";
}

std::string pretty(const nlohmann::json& document) {
    return document.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string pretty_as(const nlohmann::json& document, std::string_view text) {
    std::string lines = pretty(document);
    if (line_break(text) == "\n") return lines;
    // JSON text holds no line feed inside its strings: every one of them ends a line.
    std::string out;
    out.reserve(lines.size() + lines.size() / 8);
    for (char c : lines) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

}  // namespace integration_config
