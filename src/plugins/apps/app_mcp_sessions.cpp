/*
 * Keeps a map from (terminal, application) to a running session behind one timed lock. A lookup
 * first sweeps the map, then returns the stored session or starts and greets a new server with the
 * lock released, and looks at the slot again before storing it. Code that removes sessions moves
 * them out under the lock and stops them after releasing it, so a slow stop does not hold up other
 * callers. The two exit forms differ only in how long they try for the lock, and do nothing
 * without it.
 */
#include "plugins/apps/app_mcp_sessions.hpp"

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/files/terminal_registry.hpp"

namespace plugins::app_mcp_sessions {
namespace {

using app_mcp_session::Session;
using SessionRef = std::shared_ptr<Session>;
using Key = std::pair<std::string, std::string>;

constexpr app_mcp_io::Seconds HANDSHAKE_LIMIT{30};

struct Registry {
    std::timed_mutex lock;
    std::map<Key, SessionRef> sessions;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Sessions taken out of the map stop outside the lock, even while a request still holds one.
void stop_each(const std::vector<SessionRef>& sessions) {
    for (const auto& session : sessions) session->stop();
}

// Dead sessions and those of ended terminals leave the map.
std::vector<SessionRef> clean_up() {
    // The lock is taken twice, so the terminal lookups run without it. A session added in between
    // for a terminal not in `gone` stays, as long as it is alive.
    auto& r = registry();
    std::set<std::string> terminals;
    {
        std::lock_guard held(r.lock);
        for (const auto& [key, session] : r.sessions) terminals.insert(key.first);
    }
    const auto lookups = terminal::registry();
    std::set<std::string> gone;
    for (const auto& id : terminals)
        if (!lookups.session_exists(id)) gone.insert(id);
    std::vector<SessionRef> removed;
    std::lock_guard held(r.lock);
    for (auto it = r.sessions.begin(); it != r.sessions.end();) {
        if (gone.contains(it->first.first) || !it->second->alive()) {
            removed.push_back(std::move(it->second));
            it = r.sessions.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

// The sessions stop as `all` goes, after the lock is released.
void stop_all(std::unique_lock<std::timed_mutex>& held) {
    if (!held.owns_lock()) return;
    std::vector<SessionRef> all;
    for (auto& [key, session] : registry().sessions) all.push_back(std::move(session));
    registry().sessions.clear();
    held.unlock();
    stop_each(all);
}

}  // namespace

app_mcp_io::Outcome<SessionRef> session(const std::string& terminal, const std::string& app,
                                        const app_mcp::McpServer& server, const std::filesystem::path& folder) {
    stop_each(clean_up());
    auto& r = registry();
    const Key key{terminal, app};
    SessionRef existing;
    {
        std::lock_guard held(r.lock);
        if (auto it = r.sessions.find(key); it != r.sessions.end()) existing = it->second;
    }
    // The sweep above has just dropped dead sessions, so liveness is not checked again. A session
    // running a different server falls through and is replaced below.
    if (existing && existing->server() == server) return existing;

    auto started = Session::start(server, folder);
    if (auto* failure = std::get_if<app_mcp_io::Failure>(&started)) return *failure;
    SessionRef fresh = std::get<SessionRef>(std::move(started));
    const nlohmann::json hello = {{"capabilities", nlohmann::json::object()},
                                  {"clientInfo", {{"name", "Quillmark"}, {"version", "0.4.2"}}},
                                  {"protocolVersion", "2025-06-18"}};
    auto greeted = fresh->request("initialize", hello, HANDSHAKE_LIMIT);
    // Returning here drops the only reference, and the destructor stops the server that did not
    // greet.
    if (auto* failure = std::get_if<app_mcp_io::Failure>(&greeted)) return *failure;
    (void)fresh->notify({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

    std::unique_lock held(r.lock);
    // operator[] leaves a null entry for a new key. Both ways on from here end with it filled,
    // which the sweep needs since it calls alive() on the entries it keeps.
    auto& slot = r.sessions[key];
    // `held` is declared after `fresh`, so on this return the lock is released before our server
    // stops.
    if (slot && slot->alive() && slot->server() == server) return slot;  // another thread won; ours stops
    SessionRef replaced = std::exchange(slot, fresh);
    held.unlock();
    if (replaced) replaced->stop();
    return fresh;
}

void end_terminal(const std::string& terminal) {
    std::vector<SessionRef> removed;
    {
        std::lock_guard held(registry().lock);
        auto& sessions = registry().sessions;
        for (auto it = sessions.begin(); it != sessions.end();) {
            if (it->first.first == terminal) {
                removed.push_back(std::move(it->second));
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    stop_each(removed);
}

std::unique_lock<std::timed_mutex> hold_lock() { return std::unique_lock(registry().lock); }

void end_all() {
    std::unique_lock held(registry().lock, std::try_to_lock);
    stop_all(held);
}

void end_all_waiting(std::chrono::milliseconds wait) {
    std::unique_lock held(registry().lock, wait);
    stop_all(held);
}

}  // namespace plugins::app_mcp_sessions
