#pragma once
// The one process-wide record of which terminals may use the agent file tools and under which
// project folder. The page keeps sending its live terminals (sync); with file access switched on
// each of them gets a scope with a fresh id bound to its folder. Consent and path approvals are
// keyed by scope ids, so a terminal that changes project, ends or loses file access loses them with
// its scope in one step under one lock.
//
// Still authorised means identity: a holder of a scope may act only while `scopes` maps its
// session id to that very object.
//
// Lock order: RUNTIME, then the terminal registry (asked under it by still_authorized); eligible
// asks the registry before taking RUNTIME. Nothing waits for the user or emits under RUNTIME. The
// lock is poisoned when a holder's work throws: later takers then see none.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "plugins/files/file_consent.hpp"
#include "plugins/files/file_permissions.hpp"
#include "plugins/files/file_scope.hpp"
#include "support/result.hpp"

namespace plugins::file_runtime {

inline constexpr std::size_t MAX_ENTRIES = 4096;

struct TerminalFileScope {
    std::string session_id;  // 1 to 128 bytes
    std::string project_id;  // 1 to 128 bytes
    std::string root_path;   // at most 32,768 bytes
    bool operator==(const TerminalFileScope&) const = default;
};
// Strict: an object of exactly the three keys, or an array of the three texts in order.
void from_json(const nlohmann::json& value, TerminalFileScope& out);

struct Scope {
    std::string session_id;
    std::string project_id;
    std::string root_path;
    std::string id;  // a fresh UUID for every created scope
    std::shared_ptr<const file_scope::ProjectScope> project;
};
using ScopeRef = std::shared_ptr<const Scope>;

struct FileRuntime {
    std::vector<TerminalFileScope> terminals;
    file_permissions::Permissions permissions;
    std::vector<std::string> dirty_paths;  // stored only
    file_consent::Consent consent;
    std::map<std::string, ScopeRef, std::less<>> scopes;
    bool enabled = false;

    // Changed: whether the set of terminals holding a scope changed.
    Result<bool> sync(std::vector<TerminalFileScope> terminals, std::vector<std::string> dirty_paths);
    void set_enabled(bool on);
    bool rebuild();
    file_scope::FileResult<ScopeRef> scope(std::string_view session_id) const;
    bool current(const Scope& scope) const;
    // Start-up: off, nothing granted to scopes, and the remembered consent from the settings.
    void load(bool files_always, const std::vector<catalog::AppGrant>& app_grants);
};

// Whether the terminal registry holds a live terminal of that id.
bool terminal_lives(std::string_view session_id);

// RUNTIME's lock. Dropping the guard while an exception unwinds poisons the lock.
class Guard {
public:
    explicit Guard(std::unique_lock<std::mutex> lock);
    Guard(Guard&&) = default;
    ~Guard();
    FileRuntime& operator*() const;
    FileRuntime* operator->() const;

private:
    std::unique_lock<std::mutex> m_lock;
    int m_exceptions;
};

// The runtime under its lock, or none when the lock is poisoned.
std::optional<Guard> lock();

}  // namespace plugins::file_runtime
