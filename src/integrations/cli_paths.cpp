/*
 * Locates agent tools on disk and recognises what kind of file a path names. A lookup by bare name
 * walks a PATH-style text, which joins the process's PATH with the tool folders present at that
 * moment, and takes the first executable regular file. The rest deals with scripts: it tells
 * Node.js entries by extension or first line, pulls the script path out of an npm launcher's text,
 * and finds the `node` file of the installation around a script. Files that cannot be read give an
 * empty or false answer, and no state is kept between calls.
 */
#include "integrations/cli_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "support/fs.hpp"
#include "support/utf8.hpp"

namespace fs = std::filesystem;

namespace cli_paths {
namespace {

// Per-user install folders of npm, Node.js version managers, Bun, Volta, Yarn, pnpm, asdf, mise, fnm.
constexpr std::array HOME_TOOL_FOLDERS = {
    ".local/bin",
    ".claude/local",
    ".bun/bin",
    ".npm-global/bin",
    ".volta/bin",
    ".yarn/bin",
    ".local/share/pnpm",
    "Library/pnpm",
    ".asdf/shims",
    ".local/share/mise/shims",
    ".local/share/fnm/aliases/default/bin",
    "Library/Application Support/fnm/aliases/default/bin",
};
// These follow the home folders in the search path, so a copy in one of the folders above is found
// first unless PATH itself already names the system folder.
constexpr std::array SYSTEM_TOOL_FOLDERS = {"/opt/homebrew/bin", "/usr/local/bin", "/home/linuxbrew/.linuxbrew/bin"};

constexpr std::array NODE_FIRST_LINES = {std::string_view("#!/usr/bin/node"), std::string_view("#!/usr/bin/env node"),
                                         std::string_view("#!/usr/local/bin/node")};
// The ways an npm launcher names its own folder; "${basedir}" before "$basedir", which it contains.
constexpr std::array LAUNCHER_FOLDER_VARIABLES = {std::string_view("%~dp0"), std::string_view("%dp0%"),
                                                  std::string_view("${basedir}"), std::string_view("$basedir"),
                                                  std::string_view("$PSScriptRoot")};

// Node.js entries are told by their first line; the line is short.
constexpr std::size_t FIRST_LINE_READ = 128;
// npm launchers are a few hundred bytes; anything far larger is not one.
constexpr std::size_t LAUNCHER_READ = 64000;

// The fixed set keeps the result independent of the locale, and a negative `char` is harmless
// here, while `std::isspace` does not allow one.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// There is at least one piece: empty text gives one empty piece, and "a::b" gives "a", "" and "b".
// The pieces point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

// `access` alone would also accept a folder that may be entered, so the file type is checked as
// well. `stat` follows links, so a link to an executable file passes.
bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first `limit` bytes of a regular file.
std::optional<std::string> read_prefix(const fs::path& path, std::size_t limit) {
    std::string bytes;
    if (!files::read_head(path.c_str(), bytes, limit)) return std::nullopt;
    return bytes;
}

using VersionKey = std::vector<std::uint32_t>;

// "v20.11.1" -> {20, 11, 1}; a piece that is not a number (one leading "+" allowed) counts as 0.
VersionKey version_key(const std::string& name) {
    // A name that is not valid UTF-8 is read as empty text and gets the key {0}, which sorts it
    // behind real versions.
    std::string_view text = utf8::valid(name) ? std::string_view(name) : std::string_view();
    while (text.starts_with('v')) text.remove_prefix(1);
    VersionKey key;
    for (std::string_view piece : split(text, '.')) {
        if (piece.starts_with('+')) piece.remove_prefix(1);
        std::uint32_t number = 0;
        auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        // The whole piece must be digits: "1-rc" stops early and counts as 0, as does a number too
        // large for 32 bits.
        key.push_back(error == std::errc() && end == piece.data() + piece.size() && !piece.empty() ? number : 0);
    }
    return key;
}

// The answer is a view into `storage`, so the caller must keep that string alive and unchanged
// while using it. The leading dot is cut off, and "name." gives an empty extension just like
// "name".
std::string_view extension_of(const fs::path& path, std::string& storage) {
    storage = path.extension().string();
    return storage.empty() ? std::string_view() : std::string_view(storage).substr(1);
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_file(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

bool is_folder(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

fs::path agent_home() {
    for (const char* name : {"USERPROFILE", "HOME"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return {};
}

std::vector<fs::path> nvm_bins() {
    std::vector<std::pair<VersionKey, fs::path>> versions;
    std::error_code error;
    fs::directory_iterator it(agent_home() / ".nvm/versions/node", error);
    // A missing folder sets `error` at once and leaves the list empty; an error midway ends the
    // walk but keeps the versions gathered so far.
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        versions.emplace_back(version_key(it->path().filename().string()), it->path());
    // Keys compare number by number, so v20.11.1 comes before v20.9.0, which a text order would
    // reverse.
    std::stable_sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> bins;
    for (const auto& [key, folder] : versions) bins.push_back(folder / "bin");
    return bins;
}

std::string search_path() {
    const char* path_env = std::getenv("PATH");
    std::string path_text = path_env ? path_env : "";
    std::vector<std::string> entries;
    // Splitting an empty PATH would yield one empty entry, and the joined text would then begin
    // with ":", which `lookup` reads as its `cwd`.
    if (!path_text.empty())
        for (std::string_view entry : split(path_text, ':')) entries.emplace_back(entry);

    std::vector<fs::path> extras;
    const fs::path home = agent_home();
    for (const char* folder : HOME_TOOL_FOLDERS) extras.push_back(home / folder);
    for (const char* folder : SYSTEM_TOOL_FOLDERS) extras.emplace_back(folder);
    for (auto& bin : nvm_bins()) extras.push_back(std::move(bin));
    for (const auto& folder : extras) {
        // With no home folder known, the home entries are relative; dropping them keeps the result
        // from depending on a working folder.
        if (!folder.is_absolute() || !is_folder(folder)) continue;
        // A folder such as /home/a:b/.bun/bin would be read back as /home/a and b/.bun/bin, so the
        // extra folders are given up altogether.
        if (folder.native().find(':') != std::string::npos) return path_text;
        entries.push_back(folder.native());
    }

    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) joined.push_back(':');
        joined += entries[i];
    }
    return joined;
}

std::optional<fs::path> lookup(std::string_view name, std::string_view search, const fs::path& cwd) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        fs::path candidate = cwd / fs::path(name);  // an absolute name replaces cwd
        if (is_executable_file(candidate)) return candidate;
        return std::nullopt;
    }
    for (std::string_view entry : split(search, ':')) {
        // An absolute entry replaces `cwd` in this join, "tools" becomes a folder below `cwd`, and
        // an empty entry means `cwd` itself.
        fs::path candidate = cwd / fs::path(entry) / fs::path(name);
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> find(std::string_view name) {
    std::error_code ignored;
    return lookup(name, search_path(), fs::temp_directory_path(ignored));
}

Result<std::string> normalize(std::string_view text) {
    // The explicit length 3 is needed because a plain literal would end at its first NUL. The test
    // comes before trimming, so even a trailing line break is an error.
    if (text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
        return fail("Paths must not contain NUL or line breaks.");
    std::string_view trimmed = trim(text);
    if (trimmed.empty()) return std::string();
    char first = trimmed.front();
    if (first != '"' && first != '\'') return std::string(trimmed);
    // The size test keeps a lone quote, which is both first and last character, from passing as a
    // pair; it falls through to the error. Blanks inside the quotes are kept.
    if (trimmed.size() > 1 && trimmed.back() == first) return std::string(trimmed.substr(1, trimmed.size() - 2));
    return fail("Remove incomplete quotes around the path.");
}

bool is_launcher(const fs::path& path) {
    std::string storage;
    std::string extension = ascii_lower(extension_of(path, storage));
    return extension == "cmd" || extension == "bat" || extension == "ps1";
}

bool is_node_entry(const fs::path& path) {
    std::string storage;
    std::string_view extension = extension_of(path, storage);
    // An extension settles the question without opening the file: "tool.py" is no Node.js entry
    // even if its first line names node.
    if (!extension.empty() && utf8::valid(extension)) {
        std::string lowered = ascii_lower(extension);
        return lowered == "js" || lowered == "cjs" || lowered == "mjs";
    }
    auto head = read_prefix(path, FIRST_LINE_READ);
    if (!head) return false;
    std::string text = utf8::lossy(*head);
    std::string_view line = std::string_view(text).substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    // The line must match in full after its trailing blanks are cut, so "#!/usr/bin/env node"
    // passes and the same line with an option after it does not.
    return std::find(NODE_FIRST_LINES.begin(), NODE_FIRST_LINES.end(), line) != NODE_FIRST_LINES.end();
}

std::optional<fs::path> launcher_script(const fs::path& launcher, std::span<const std::string_view> scripts) {
    if (!launcher.has_parent_path()) return std::nullopt;
    const fs::path folder = launcher.parent_path();
    for (std::string_view script : scripts)
        if (is_file(folder / script)) return folder / script;

    auto bytes = read_prefix(launcher, LAUNCHER_READ);
    if (!bytes || !utf8::valid(*bytes)) return std::nullopt;

    // Keys are compared with the end of a candidate: "node_modules/pkg/cli.js" becomes
    // "/pkg/cli.js". The "node_modules" part is checked separately below, on whole path
    // components.
    std::vector<std::string> keys;
    for (std::string_view script : scripts) {
        while (script.starts_with("node_modules")) script.remove_prefix(std::string_view("node_modules").size());
        keys.push_back(ascii_lower(script));
    }

    // Quoted pieces are whole candidates; the rest is split at blanks and the shells' separators.
    std::vector<std::string_view> candidates;
    // Splitting at the quotes puts quoted text at odd indexes: `a "b c" d` gives `a `, `b c` and `
    // d`. A quoted path with blanks therefore stays in one piece.
    auto pieces = split(*bytes, '"');
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i % 2 == 1) {
            candidates.push_back(pieces[i]);
            continue;
        }
        std::string_view rest = pieces[i];
        while (true) {
            auto at = std::find_if(rest.begin(), rest.end(),
                                   [](char c) { return is_space(c) || c == '\'' || c == ';' || c == '='; });
            candidates.push_back(rest.substr(0, static_cast<std::size_t>(at - rest.begin())));
            if (at == rest.end()) break;
            rest.remove_prefix(static_cast<std::size_t>(at - rest.begin()) + 1);
        }
    }

    for (std::string_view raw : candidates) {
        std::string candidate(trim(raw));
        // Backslashes become slashes so that Windows-style paths match the keys and split into
        // components.
        std::replace(candidate.begin(), candidate.end(), '\\', '/');
        std::string lowered = ascii_lower(candidate);
        if (std::none_of(keys.begin(), keys.end(), [&](const std::string& key) { return lowered.ends_with(key); }))
            continue;
        fs::path path = candidate;
        for (std::string_view variable : LAUNCHER_FOLDER_VARIABLES) {
            if (!std::string_view(candidate).starts_with(variable)) continue;
            // The leading slashes must go, since joining a path that starts with "/" would discard
            // `folder`. With the launcher in /opt/bin, "%~dp0\node_modules\pkg\cli.js" becomes
            // /opt/bin/node_modules/pkg/cli.js.
            std::string_view rest = std::string_view(candidate).substr(variable.size());
            while (rest.starts_with('/')) rest.remove_prefix(1);
            path = folder / rest;
            break;
        }
        // Comparing components keeps a folder like "my_node_modules" from counting. A candidate
        // that is still relative is refused, as its meaning would depend on the working folder.
        bool in_node_modules =
            std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == "node_modules"; });
        if (in_node_modules && path.is_absolute() && is_file(path)) return path;
    }
    return std::nullopt;
}

std::optional<fs::path> node_beside(const fs::path& entry) {
    if (!entry.has_parent_path()) return std::nullopt;
    std::vector<fs::path> folders{entry.parent_path()};
    // The walk goes upward and stops at the innermost "node_modules". The root folder is its own
    // parent, so the test for a relative part is what ends the loop there.
    for (fs::path at = entry.parent_path(); !at.empty() && at.has_relative_path(); at = at.parent_path()) {
        if (at.filename() != "node_modules") continue;
        fs::path prefix = at.parent_path();
        folders.push_back(prefix);
        // For /opt/n/lib/node_modules/pkg/cli.js the folders tried are
        // /opt/n/lib/node_modules/pkg, /opt/n/lib and /opt/n/bin, in that order.
        if (prefix.filename() == "lib") folders.push_back(prefix.parent_path() / "bin");
        break;
    }
    for (const auto& folder : folders)
        if (is_file(folder / "node")) return folder / "node";
    return std::nullopt;
}

}  // namespace cli_paths
