/*
 * Keeps the user's plugin choices in one JSON file, with no copy in memory: every getter reads the
 * file again and every setter rewrites it whole. Text passes through the strict parser and then
 * decode(), which turns the first bad member into one failure naming its path. Getters go through
 * current(), which swaps a failure for the defaults; setters pass the failure on. The setters
 * share update(), apart from connect_agents(), which runs its own cycle. read() and save() do not
 * lock, and SETTINGS_LOCK is not recursive, so a change callback must not call a getter or setter.
 */
#include "plugins/catalog/plugin_settings.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "plugins/catalog/bridge.hpp"
#include "plugins/catalog/strict_json.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"
#include "support/utf8.hpp"

namespace plugins {

// The handle is not used: the folder depends on paths::app_data_dir() alone.
Result<std::filesystem::path> plugins_dir(app::AppHandle) { return paths::app_data_dir() / "plugins"; }

}  // namespace plugins

namespace plugins::catalog {
namespace {

namespace fs = std::filesystem;

// Must list the top-level names decode() reads. A member missing here could appear twice in the
// file, and the last value would win silently.
constexpr std::array<std::string_view, 5> SETTINGS_FIELDS = {"enabled", "agents_connected", "files_enabled",
                                                             "files_declined", "app_grants"};

// Depth 1 is the top-level object. In `app_grants[0].app` the array adds one level and the grant
// object another, so the grant's names arrive at depth 3. The enclosing member is not known here,
// so a repeated "app" at depth 3 under an unknown member is rejected too.
bool watched(int depth, const std::string& name) {
    if (depth == 1) return std::find(SETTINGS_FIELDS.begin(), SETTINGS_FIELDS.end(), name) != SETTINGS_FIELDS.end();
    return depth == 3 && (name == "app" || name == "projectId");
}

// Runs `decode`, naming the member's path in its failure ("... at `app_grants[0].app`").
template <typename Decode>
auto at(const std::string& path, Decode&& decode) -> decltype(decode()) {
    // Each value is decoded inside exactly one at(); nesting two would append two paths to the
    // message.
    try {
        return decode();
    } catch (const json::DecodeError& e) {
        throw json::DecodeError(std::string(e.what()) + " at `" + path + "`");
    }
}

// A missing member is reported at the object's path, a wrong type at the member's own: "missing
// field `app` at `app_grants[0]`" against "... at `app_grants[0].app`".
std::string text_at(const nlohmann::json& object, const char* key, const std::string& path) {
    auto it = object.find(key);
    if (it == object.end()) throw json::DecodeError(std::string("missing field `") + key + "` at `" + path + "`");
    return at(path + "." + key, [&] { return json::decode<std::string>(*it); });
}

// Only an absent member takes the fallback; one present as null is still decoded as a bool.
bool flag_at(const nlohmann::json& document, const char* key, bool fallback) {
    auto it = document.find(key);
    return it == document.end() ? fallback : at(key, [&] { return json::decode<bool>(*it); });
}

// A list member: each element decoded by `element` (given it and its path).
template <typename T, typename Element>
std::vector<T> list_at(const nlohmann::json& document, const char* key, Element&& element) {
    std::vector<T> out;
    auto it = document.find(key);
    if (it == document.end()) return out;
    // Checked before the loop because nlohmann gives a scalar the size 1, and indexing it throws
    // the library's own type error, which decode() does not catch. A null has size 0 and would
    // pass for an empty list.
    if (!it->is_array()) at(key, [&] { json::invalid_type(*it, "a sequence"); });
    for (std::size_t i = 0; i < it->size(); ++i)
        out.push_back(element((*it)[i], std::string(key) + "[" + std::to_string(i) + "]"));
    return out;
}

Result<PluginSettings> decode(const nlohmann::json& document) {
    try {
        json::expect_object(document, "PluginSettings");
        PluginSettings settings;
        settings.enabled =
            list_at<std::string>(document, "enabled", [](const nlohmann::json& id, const std::string& path) {
                return at(path, [&] { return json::decode<std::string>(id); });
            });
        // The fallback is the value the new record already holds, so the defaults stand only in
        // the struct.
        settings.agents_connected = flag_at(document, "agents_connected", settings.agents_connected);
        settings.files_enabled = flag_at(document, "files_enabled", settings.files_enabled);
        settings.files_declined = flag_at(document, "files_declined", settings.files_declined);
        settings.app_grants =
            list_at<AppGrant>(document, "app_grants", [](const nlohmann::json& grant, const std::string& path) {
                at(path, [&] { json::expect_object(grant, "AppGrant"); });
                return AppGrant{text_at(grant, "app", path), text_at(grant, "projectId", path)};
            });
        return settings;
    } catch (const json::DecodeError& e) {
        return fail(e.what());
    }
}

// files_enabled wins when a file sets both flags: true and true reads as "always".
std::string mode_of(const PluginSettings& settings) {
    if (settings.files_enabled) return "always";
    return settings.files_declined ? "off" : "ask";
}

// Reads under the lock; the defaults when the file cannot be read.
PluginSettings current(const fs::path& plugins_dir) {
    std::lock_guard lock(SETTINGS_LOCK);
    return read(plugins_dir).value_or(PluginSettings{});
}

// The setters' cycle: read, change, save, REVISION + 1, all under the lock. `change` answers
// whether to save at all.
Result<void> update(const fs::path& plugins_dir, const std::function<bool(PluginSettings&)>& change) {
    std::lock_guard lock(SETTINGS_LOCK);
    // A failed read leaves here, before anything is changed or saved.
    PluginSettings settings = TRY(read(plugins_dir));
    if (!change(settings)) return {};
    TRY(save(plugins_dir, settings));
    // Raised only after the save worked, so whoever sees the new number finds the new file.
    REVISION.fetch_add(1);
    return {};
}

}  // namespace

Result<PluginSettings> read(const fs::path& plugins_dir) {
    const fs::path path = plugins_dir / SETTINGS_FILE;
    std::string text;
    const auto outcome = ::files::read_regular(path.c_str(), text);
    // Only a missing file counts as "nothing chosen yet". Other errors, such as a denied
    // permission, must stay failures, or a setter would save the defaults over choices it could
    // not read.
    if (outcome.status == ::files::ReadOutcome::Status::Failed && outcome.error == ENOENT) return PluginSettings{};
    if (outcome.status == ::files::ReadOutcome::Status::NotRegular) return fail(::files::os_error(EINVAL));
    if (!outcome) return fail(::files::os_error(outcome.error));
    // Tested before parsing, so that bad bytes give this message and not one of the parser's.
    if (!utf8::valid(text)) return fail("stream did not contain valid UTF-8");
    auto document = strict_json::parse(text, watched);
    if (!document) return document.release_error();
    return decode(*document);
}

// Needs ordered_json, which keeps the order of insertion; plain json sorts by name and would put
// "agents_connected" before "enabled". Unknown members are not part of the record, so the next
// save drops them from the file.
std::string settings_text(const PluginSettings& settings) {
    nlohmann::ordered_json grants = nlohmann::ordered_json::array();
    for (const auto& grant : settings.app_grants)
        grants.push_back(nlohmann::ordered_json{{"app", grant.app}, {"projectId", grant.project_id}});
    nlohmann::ordered_json document = {{"enabled", settings.enabled},
                                       {"agents_connected", settings.agents_connected},
                                       {"files_enabled", settings.files_enabled},
                                       {"files_declined", settings.files_declined},
                                       {"app_grants", grants}};
    return json::pretty(document);
}

Result<void> save(const fs::path& plugins_dir, const PluginSettings& settings) {
    return bridge::write_private(plugins_dir / SETTINGS_FILE, settings_text(settings));
}

// The pointers come from find(); the list owns nothing. An id that stands twice in the file yields
// its entry twice.
std::vector<const PluginSpec*> enabled(const fs::path& plugins_dir) {
    std::vector<const PluginSpec*> out;
    for (const auto& id : current(plugins_dir).enabled)
        if (const PluginSpec* spec = find(id)) out.push_back(spec);
    return out;
}

Result<void> set_enabled(const fs::path& plugins_dir, std::string_view id, bool on) {
    if (!find(id)) return fail("Unknown plugin");
    return update(plugins_dir, [&](PluginSettings& settings) {
        // Erases every copy before appending, so the id ends up in the list once at most: enabling
        // "a" in [a, b, c] gives [b, c, a].
        std::erase(settings.enabled, id);
        if (on) settings.enabled.emplace_back(id);
        return true;
    });
}

bool agents_connected(const fs::path& plugins_dir) { return current(plugins_dir).agents_connected; }

// Repeats the cycle of update() without using it, because update() would also raise REVISION.
Result<void> connect_agents(const fs::path& plugins_dir) {
    std::lock_guard lock(SETTINGS_LOCK);
    PluginSettings settings = TRY(read(plugins_dir));
    settings.agents_connected = true;
    return save(plugins_dir, settings);
}

Result<void> disconnect_agents(const fs::path& plugins_dir) {
    return update(plugins_dir, [](PluginSettings& settings) {
        // Answering false makes update() succeed without a write.
        if (!settings.agents_connected) return false;
        settings.agents_connected = false;
        return true;
    });
}

std::string files_access(const fs::path& plugins_dir) { return mode_of(current(plugins_dir)); }

bool files_enabled(const fs::path& plugins_dir) { return current(plugins_dir).files_enabled; }

// The defaults give "ask", so a missing or unreadable file counts as offered.
bool files_offered(const fs::path& plugins_dir) { return files_access(plugins_dir) != "off"; }

Result<void> set_files_access(const fs::path& plugins_dir, std::string_view mode) {
    return update(plugins_dir, [&](PluginSettings& settings) {
        // Both flags are assigned each time. Setting only files_declined for "off" could leave
        // files_enabled true, and mode_of() would still answer "always".
        settings.files_enabled = mode == "always";
        settings.files_declined = mode == "off";
        return true;
    });
}

std::vector<AppGrant> app_grants(const fs::path& plugins_dir) { return current(plugins_dir).app_grants; }

Result<void> set_app_grant(const fs::path& plugins_dir, const AppGrant& grant, bool granted) {
    return update(plugins_dir, [&](PluginSettings& settings) {
        // Equality covers both the application and the project, so the application's grants for
        // other projects stay.
        std::erase(settings.app_grants, grant);
        if (granted) settings.app_grants.push_back(grant);
        return true;
    });
}

}  // namespace plugins::catalog
