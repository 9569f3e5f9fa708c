#include "plugins/files/file_runtime.hpp"

#include <exception>
#include <set>

#include <nlohmann/json.hpp>

#include "plugins/catalog/plugin_settings.hpp"
#include "plugins/files/files.hpp"
#include "plugins/files/terminal_registry.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"

namespace plugins::file_runtime {

using file_scope::FileError;

namespace {

struct Runtime {
    std::mutex mutex;
    FileRuntime state;
    bool poisoned = false;  // guarded by mutex
};

Runtime& runtime() {
    static Runtime instance;
    return instance;
}

std::set<std::string> holders(const FileRuntime& runtime) {
    std::set<std::string> out;
    for (const auto& [session, scope] : runtime.scopes) out.insert(session);
    return out;
}

bool valid(const TerminalFileScope& terminal) {
    auto id_ok = [](const std::string& id) { return !id.empty() && id.size() <= 128; };
    return id_ok(terminal.session_id) && id_ok(terminal.project_id) && terminal.root_path.size() <= 32768;
}

}  // namespace

void from_json(const nlohmann::json& value, TerminalFileScope& out) {
    static constexpr const char* KEYS[] = {"sessionId", "projectId", "rootPath"};
    if (value.is_array()) {
        if (value.size() != 3)
            throw json::DecodeError("invalid length " + std::to_string(value.size()) +
                                    ", expected struct TerminalFileScope with 3 elements");
        out = {json::decode<std::string>(value[0]), json::decode<std::string>(value[1]),
               json::decode<std::string>(value[2])};
        return;
    }
    json::expect_object(value, "TerminalFileScope");
    for (const auto& [key, member] : value.items())
        if (key != KEYS[0] && key != KEYS[1] && key != KEYS[2])
            throw json::DecodeError("unknown field `" + key +
                                    "`, expected one of `sessionId`, `projectId`, `rootPath`");
    out = {json::field<std::string>(value, KEYS[0]), json::field<std::string>(value, KEYS[1]),
           json::field<std::string>(value, KEYS[2])};
}

Result<bool> FileRuntime::sync(std::vector<TerminalFileScope> given, std::vector<std::string> dirty) {
    if (given.size() > MAX_ENTRIES || dirty.size() > MAX_ENTRIES) return fail("Too many workspace entries.");
    std::set<std::string_view> seen;
    for (const auto& terminal : given)
        if (!valid(terminal) || !seen.insert(terminal.session_id).second) return fail("Invalid terminal file scope.");
    terminals = std::move(given);
    dirty_paths = std::move(dirty);
    const bool changed = rebuild();
    if (changed) ++catalog::REVISION;
    return changed;
}

bool FileRuntime::rebuild() {
    const auto before = holders(*this);
    std::erase_if(scopes, [&](const auto& item) {
        if (!enabled) return true;
        const Scope& scope = *item.second;
        for (const auto& terminal : terminals)
            if (terminal.session_id == scope.session_id && terminal.project_id == scope.project_id &&
                terminal.root_path == scope.root_path)
                return false;
        return true;
    });
    if (enabled) {
        for (const auto& terminal : terminals) {
            if (scopes.contains(terminal.session_id)) continue;
            auto bound = file_scope::ProjectScope::bind(terminal.root_path);
            if (!bound) continue;  // that terminal simply gets no scope
            scopes.emplace(terminal.session_id,
                           std::make_shared<const Scope>(Scope{terminal.session_id, terminal.project_id,
                                                               terminal.root_path, uuid::v4(), std::move(*bound)}));
        }
    }
    permissions.retain(scopes);
    std::set<std::string> live;
    for (const auto& [session, scope] : scopes) live.insert(scope->id);
    consent.retain(live);
    return holders(*this) != before;
}

void FileRuntime::set_enabled(bool on) {
    if (enabled == on) return;
    enabled = on;
    scopes.clear();
    permissions.clear();
    consent.clear();
    rebuild();
    ++catalog::REVISION;
}

void FileRuntime::load(bool files_always, const std::vector<catalog::AppGrant>& app_grants) {
    if (enabled) {
        enabled = false;
        scopes.clear();
        permissions.clear();
        consent.clear();
        rebuild();
        ++catalog::REVISION;
    }
    consent.files_always = files_always;
    consent.app_grants = {app_grants.begin(), app_grants.end()};
}

file_scope::FileResult<ScopeRef> FileRuntime::scope(std::string_view session_id) const {
    if (!enabled) return FileError::make("files-disabled", "File access is disabled.");
    auto it = scopes.find(session_id);
    if (it == scopes.end())
        return FileError::make("missing-scope", "File access requires a live terminal with a project folder.");
    return it->second;
}

bool FileRuntime::current(const Scope& scope) const {
    if (!enabled) return false;
    auto it = scopes.find(scope.session_id);
    return it != scopes.end() && it->second.get() == &scope;
}

bool terminal_lives(std::string_view session_id) {
    const auto registry = terminal::registry();
    return registry.session_exists && registry.session_exists(session_id);
}

Guard::Guard(std::unique_lock<std::mutex> lock) : m_lock(std::move(lock)), m_exceptions(std::uncaught_exceptions()) {}

Guard::~Guard() {
    if (m_lock.owns_lock() && std::uncaught_exceptions() > m_exceptions) runtime().poisoned = true;
}

FileRuntime& Guard::operator*() const { return runtime().state; }
FileRuntime* Guard::operator->() const { return &runtime().state; }

std::optional<Guard> lock() {
    std::unique_lock held(runtime().mutex);
    if (runtime().poisoned) return std::nullopt;
    return Guard(std::move(held));
}

}  // namespace plugins::file_runtime

namespace plugins::files {

file_runtime::ScopeRef eligible(const std::optional<std::string>& session_id, bool client_allowed) {
    if (!session_id || !client_allowed) return nullptr;
    if (!file_runtime::terminal_lives(*session_id)) return nullptr;
    auto runtime = file_runtime::lock();
    if (!runtime) return nullptr;
    auto scope = (*runtime)->scope(*session_id);
    return scope ? *scope : nullptr;
}

file_scope::FileResult<void> still_authorized(const file_runtime::Scope& scope) {
    auto runtime = file_runtime::lock();
    if (!runtime) return file_scope::unavailable(std::string(file_scope::POISONED));
    if ((*runtime)->current(scope) && file_runtime::terminal_lives(scope.session_id)) return {};
    return file_scope::FileError::make("scope-revoked", std::string(file_scope::REVOKED));
}

}  // namespace plugins::files
