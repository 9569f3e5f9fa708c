/*
 * Finds the catalog's local applications whose server program can be located, and keeps the
 * resulting list in one process-wide cache. Detection splits each entry's server text into words,
 * checks the program name and then looks it up on disk. Callers get copies of the list, so
 * changing one never touches the cache.
 */
#include "plugins/app_discovery.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "plugins/catalog.hpp"
#include "support/utf8.hpp"

namespace plugins::app_discovery {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Anything under 300 seconds old is answered again: probing for every application on each tool
// call or page refresh would walk the search path dozens of times.
constexpr std::chrono::seconds FRESH_FOR{299};

struct Cache {
    std::mutex lock;
    std::optional<std::pair<Clock::time_point, std::vector<App>>> detection;
};

Cache& cache() {
    static Cache c;
    return c;
}

bool program_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (std::size_t i = 0; i < text.size();) {
        auto [cp, length] = utf8::code_point_at(text, i);
        if (utf8::white_space(cp)) {
            // The exchange leaves the word empty, so a run of white space adds no empty words.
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
        // Compares against the applications found so far, so an entry whose server was not located
        // does not block a later one with the same id.
        if (std::any_of(out.begin(), out.end(), [&](const App& app) { return app.id == entry.id; })) continue;
        auto server = app_mcp::locate(line->program, entry.id, entry.name);
        if (!server) continue;
        // A second lookup, by the entry's id, seeks the application's own program. When it finds
        // nothing, or the same path as the server, the server's path stands in.
        auto own = app_mcp::locate(entry.id, entry.id, entry.name);
        const fs::path& executable = own && *own != *server ? *own : *server;
        out.push_back({entry.id, entry.name, "", utf8::lossy(executable.string()),
                       app_mcp::McpServer{utf8::lossy(server->string()), std::move(line->args)}});
    }
    return out;
}

}  // namespace

std::optional<ServerLine> server_line(std::string_view mcp) {
    auto all = words(mcp);
    // The empty test must come first, because front() needs an element. "foo-mcp --stdio" gives
    // program "foo-mcp" and one argument, while "./foo" is refused for its "." and "/".
    if (all.empty() || !std::all_of(all.front().begin(), all.front().end(), program_char)) return std::nullopt;
    return ServerLine{all.front(), std::vector<std::string>(all.begin() + 1, all.end())};
}

std::vector<App> detected(bool refresh) {
    auto& c = cache();
    {
        std::lock_guard held(c.lock);
        // The cast drops fractions: an age of 299.9 seconds counts as 299 and is still fresh,
        // 300.0 is not.
        if (!refresh && c.detection &&
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - c.detection->first) <= FRESH_FOR)
            return c.detection->second;
    }
    // Runs without the lock, so two callers may probe at once and the later store wins. The age
    // counts from the end of the probing.
    auto list = detect();
    std::lock_guard held(c.lock);
    c.detection.emplace(Clock::now(), list);
    return list;
}

std::optional<App> for_catalog(std::string_view id) {
    // Hidden and hand-added applications come with the settings' "applications" section; until
    // then the registry is the detected list.
    for (auto& app : detected(false))
        if (app.id == id) return std::move(app);
    return std::nullopt;
}

}  // namespace plugins::app_discovery
