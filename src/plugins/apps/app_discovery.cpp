/*
 * Builds a list of applications from two sources, the catalog and the settings, and looks
 * applications up in it by id. detected() serves the catalog half from a process-wide cache and
 * runs detect() when nothing is cached, the result is too old or the caller wants a refresh.
 * detect() splits each entry's server text with server_line() and searches for the programs
 * through app_mcp::locate(). apps() then applies the settings to its own copy of that list, so
 * hiding or adding an application never alters the cache.
 */
#include "plugins/apps/app_discovery.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "integrations/cli_paths.hpp"
#include "plugins/catalog/catalog.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace plugins::app_discovery {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Added to the steady clock in now(), so the age of a cached detection can be changed without
// waiting.
std::atomic<std::int64_t> s_clock_offset_s{0};
Clock::time_point now() { return Clock::now() + std::chrono::seconds(s_clock_offset_s.load()); }

// Automation classes that reach the shell or the system rather than one application.
constexpr std::string_view REFUSED_PROG_IDS[] = {"internetexplorer", "mmc20",        "msgraph", "shell",
                                                 "wscript",          "wscript.shell"};

// Anything under 300 seconds old is answered again: probing for every application on each tool
// call or page refresh would walk the search path dozens of times.
constexpr std::chrono::seconds FRESH_FOR{299};

struct Cache {
    std::mutex lock;
    // When the probing finished and what it found; empty until the first detection, which differs
    // from a detection that found nothing.
    std::optional<std::pair<Clock::time_point, std::vector<App>>> detection;
};

Cache& cache() {
    static Cache c;
    return c;
}

bool program_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Splits on Unicode white space by stepping over whole code points, so a multi-byte character is
// never cut. Runs of white space yield no empty words, which lets server_line() rely on a first
// word having at least one character.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (std::size_t i = 0; i < text.size();) {
        auto [cp, length] = utf8::code_point_at(text, i);
        if (utf8::white_space(cp)) {
            if (!word.empty()) out.push_back(std::exchange(word, {}));
        } else {
            word.append(text.substr(i, length));
        }
        i += length;
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

std::vector<App> detect() {
    std::vector<App> out;
    for (const auto& entry : catalog::catalog()) {
        if (!entry.local_app) continue;
        auto line = server_line(entry.mcp);
        if (!line) continue;
        // Compares only with applications already found: an earlier entry of the same id whose
        // server was missing does not block this one.
        if (std::any_of(out.begin(), out.end(), [&](const App& app) { return app.id == entry.id; })) continue;
        auto server = app_mcp::locate(line->program, entry.id, entry.name);
        if (!server) continue;
        // Looks for a program named after the id itself; when there is none, or it is the server
        // again, the server's path stands in.
        auto own = app_mcp::locate(entry.id, entry.id, entry.name);
        const fs::path& executable = own && *own != *server ? *own : *server;
        out.push_back({entry.id, entry.name, "", utf8::lossy(executable.string()),
                       app_mcp::McpServer{utf8::lossy(server->string()), std::move(line->args)}});
    }
    return out;
}

// Folds ASCII letters only, so the bytes of multi-byte characters stay as they are and the locale
// has no influence.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// A missing key, a value that is not text and a blank text all give an empty string, which each of
// the validators below rejects.
std::string trimmed_text(const json::Value& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return {};
    const auto& text = it->get_ref<const std::string&>();
    const auto first = text.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\n\v\f\r") - first + 1);
}

bool valid_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool valid_prog_id(std::string_view prog_id) {
    if (prog_id.empty() || prog_id.size() > 128) return false;
    if (!std::all_of(prog_id.begin(), prog_id.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
        }))
        return false;
    const std::string folded = lower(prog_id);
    // A refused name also covers everything below it: "Shell.Application" folds to
    // "shell.application" and is refused through "shell.", while "ShellTools.App" passes.
    return std::none_of(std::begin(REFUSED_PROG_IDS), std::end(REFUSED_PROG_IDS), [&](std::string_view refused) {
        return folded == refused || folded.starts_with(std::string(refused) + ".");
    });
}

// Counts code points, not bytes, so 64 characters of four bytes each still pass. Validity is
// checked first because the loop decodes the text.
bool valid_name(std::string_view name) {
    if (name.empty() || !utf8::valid(name)) return false;
    std::size_t count = 0;
    for (std::size_t i = 0; i < name.size(); ++count) {
        auto [cp, length] = utf8::code_point_at(name, i);
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return false;
        i += length;
    }
    return count <= 64;
}

// Programs of the Windows folder are the system's own, never one application's.
bool valid_executable(const std::string& path) {
    if (!fs::path(path).is_absolute() || !cli_paths::is_file(path)) return false;
    // Makes the prefix comparison blind to ASCII case and to the kind of slash, so
    // "c:/windows/notepad.exe" is recognised under "C:\Windows".
    auto folded = [](std::string text) {
        text = lower(text);
        std::replace(text.begin(), text.end(), '/', '\\');
        return text;
    };
    const char* windir = std::getenv("WINDIR");
    const std::string windows = windir && utf8::valid(windir) ? windir : "C:\\Windows";
    return !folded(path).starts_with(folded(windows));
}

}  // namespace

void to_json(json::Ordered& out, const App& app) {
    out = json::Ordered{{"id", app.id}, {"name", app.name}, {"progId", app.prog_id}, {"executable", app.executable}};
}

std::optional<ServerLine> server_line(std::string_view mcp) {
    auto all = words(mcp);
    if (all.empty() || !std::all_of(all.front().begin(), all.front().end(), program_char)) return std::nullopt;
    return ServerLine{all.front(), std::vector<std::string>(all.begin() + 1, all.end())};
}

std::vector<App> detected(bool refresh) {
    auto& c = cache();
    {
        std::lock_guard held(c.lock);
        if (!refresh && c.detection &&
            std::chrono::duration_cast<std::chrono::seconds>(now() - c.detection->first) <= FRESH_FOR)
            return c.detection->second;
    }
    // Runs without the lock, so two callers may probe at once; the last to finish sets the cache.
    // The age counts from the end of the probing.
    auto list = detect();
    std::lock_guard held(c.lock);
    c.detection.emplace(now(), list);
    return list;
}

std::vector<App> added(const json::Value& entries, const std::vector<std::string>& taken) {
    std::vector<App> out;
    if (!entries.is_array()) return out;
    for (const auto& entry : entries) {
        if (!entry.is_object()) continue;
        App app{trimmed_text(entry, "id"), trimmed_text(entry, "name"), trimmed_text(entry, "progId"),
                trimmed_text(entry, "executable"), std::nullopt};
        if (!valid_id(app.id) || !valid_prog_id(app.prog_id) || !valid_name(app.name) ||
            !valid_executable(app.executable))
            continue;
        auto same_id = [&](const auto& other) { return other == app.id; };
        if (std::any_of(taken.begin(), taken.end(), same_id) ||
            std::any_of(out.begin(), out.end(), [&](const App& earlier) { return earlier.id == app.id; }))
            continue;
        out.push_back(std::move(app));
    }
    return out;
}

std::vector<App> apps(bool refresh) {
    auto list = detected(refresh);
    const json::Value section = config::section("applications");
    const json::Value none;
    // Returns references into `section` or to `none`, so both must outlive their use; a missing
    // key reads as null and fails the array checks.
    const auto member = [&](const char* key) -> const json::Value& {
        if (!section.is_object()) return none;
        auto it = section.find(key);
        return it == section.end() ? none : *it;
    };
    // Collected before hiding, so an added entry cannot take over the id of a hidden application.
    std::vector<std::string> detected_ids;
    for (const auto& app : list) detected_ids.push_back(app.id);
    if (const auto& hide = member("hide"); hide.is_array()) {
        std::erase_if(list, [&](const App& app) {
            return std::any_of(hide.begin(), hide.end(), [&](const json::Value& id) { return id == app.id; });
        });
    }
    for (auto& app : added(member("add"), detected_ids)) list.push_back(std::move(app));
    return list;
}

// Tries the registry first, then the detected list, which still holds what the settings hide.
std::optional<App> for_catalog(std::string_view id) {
    // A hidden application is still the catalog's: its plugin shows it installed.
    for (const bool registry : {true, false})
        for (auto& app : registry ? apps(false) : detected(false))
            if (app.id == id) return std::move(app);
    return std::nullopt;
}

void advance_clock(std::chrono::seconds by) { s_clock_offset_s += by.count(); }

}  // namespace plugins::app_discovery
