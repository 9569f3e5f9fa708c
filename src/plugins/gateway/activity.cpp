/*
 * Remembers which MCP clients have spoken through a bridge process and reports those still alive.
 * A successful "initialize" makes the contact, later requests under the same terminal and process
 * id refresh it, and a "tools/list" answer adds the revision without which the snapshot leaves it
 * out. Recording and reporting share one map under its mutex. The process start time taken at the
 * handshake is read again for each report, so a reused process id does not pass for the old
 * bridge.
 */
#include "plugins/gateway/activity.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/json.hpp"
#include "support/utf8.hpp"

namespace plugins::activity {

namespace {

constexpr std::size_t NAME_LIMIT = 80;

// True for code points up to 0x1F, for DEL (0x7F) and for the C1 range up to 0x9F.
bool control(std::uint32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// The first 80 characters that are not control characters; none when nothing but blanks remains.
std::optional<std::string> kept_name(const std::string& raw) {
    std::string out;
    std::size_t kept = 0;
    bool blank = true;
    // The limit counts code points, not bytes, so a multi-byte character is copied whole; dropped
    // control characters do not use up any of the 80.
    for (std::size_t i = 0; i < raw.size() && kept < NAME_LIMIT;) {
        auto [cp, length] = utf8::code_point_at(raw, i);
        if (!control(cp)) {
            out.append(raw, i, length);
            ++kept;
            if (!utf8::white_space(cp)) blank = false;
        }
        i += length;
    }
    // Also taken for an empty name or one made of control characters alone, because the flag
    // starts as true.
    if (blank) return std::nullopt;
    return out;
}

bool hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool hyphenated(std::string_view text) {
    // 32 hex digits and 4 dashes make 36 characters; the dashes stand after 8, 12, 16 and 20
    // digits, which are the indexes 8, 13, 18 and 23.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !hex(text[i])) return false;
    }
    return true;
}

std::int64_t seconds_since(std::chrono::steady_clock::time_point then) {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - then).count();
}

}  // namespace

Memory& memory() {
    static Memory store;
    return store;
}

void to_json(json::Ordered& out, const ClientActivity& activity) {
    out = json::Ordered::object();
    out["id"] = activity.id;
    out["name"] = activity.name;
    out["registration"] = json::or_null(activity.registration);
    out["agent"] = json::or_null(activity.agent);
    out["lastSeen"] = activity.last_seen;
    out["synced"] = activity.synced;
}

bool uuid_text(std::string_view text) {
    // The length settles the plain form at once; the braced form is 36 characters plus two braces,
    // and the URN prefix takes 9. The prefix must be in lower case, while hex digits may be in
    // either case.
    if (text.size() == 32) return std::all_of(text.begin(), text.end(), hex);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return hyphenated(text.substr(1, 36));
    if (text.starts_with("urn:uuid:")) return hyphenated(text.substr(9));
    return hyphenated(text);
}

std::optional<std::uint64_t> process_started(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
    if (!in) return std::nullopt;
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may hold ")" itself: count fields after the last one.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // After ")": state is field 3, so the start time (field 22) is the 20th.
    for (int i = 0; i < 20; ++i)
        if (!(fields >> field)) return std::nullopt;
    std::uint64_t started = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), started);
    // The whole field has to be a number: trailing characters or an overflow of 64 bits give none,
    // not a shortened value.
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return started;
}

void record(const callers::Caller& caller, std::optional<std::string_view> pid_text,
            std::optional<std::string_view> registration, const nlohmann::json& request, const nlohmann::json& result,
            std::string_view revision) {
    if (!pid_text) return;
    const auto pid = terminal::parse_pid(*pid_text);
    if (!pid || !caller.terminal) return;
    // An error answer changes nothing: a failed "initialize" makes no contact, and a failed later
    // request does not refresh the time of the last one.
    if (result.is_object() && result.contains("error")) return;
    const std::string key = *caller.terminal + ":" + std::to_string(*pid);
    const auto method = request.is_object() ? request.find("method") : request.end();
    const bool has_method = request.is_object() && method != request.end() && method->is_string();

    auto& store = memory();
    std::lock_guard lock(store.mutex);
    auto& contacts = store.contacts;
    if (has_method && method->get_ref<const std::string&>() == "initialize") {
        // A known key replaces its own entry and needs no room, so just a new key pushes out the
        // contact with the oldest request, found by scanning the map.
        if (contacts.size() >= CAPACITY && !contacts.contains(key)) {
            auto oldest = std::min_element(contacts.begin(), contacts.end(), [](const auto& a, const auto& b) {
                return a.second.last_seen < b.second.last_seen;
            });
            contacts.erase(oldest);
        }
        // Each level is tested before it is indexed, because operator[] on a const JSON object
        // requires the key to exist.
        const auto* name =
            request.contains("params") && request["params"].is_object() && request["params"].contains("clientInfo") &&
                    request["params"]["clientInfo"].is_object() && request["params"]["clientInfo"].contains("name")
                ? &request["params"]["clientInfo"]["name"]
                : nullptr;
        // Without a usable name nothing is stored, and an earlier contact under this key stays as
        // it was.
        if (name == nullptr || !name->is_string()) return;
        auto kept = kept_name(name->get_ref<const std::string&>());
        if (!kept) return;
        Contact contact;
        contact.name = std::move(*kept);
        contact.terminal = *caller.terminal;
        contact.agent = caller.agent;
        if (registration && uuid_text(*registration)) contact.registration = std::string(*registration);
        contact.pid = *pid;
        contact.started = process_started(*pid);
        contact.last_seen = std::chrono::steady_clock::now();
        // The new contact has no revision, so a client that initializes again is missing from
        // snapshots until it lists the tools once more.
        contacts.insert_or_assign(key, std::move(contact));
        return;
    }
    auto found = contacts.find(key);
    if (found == contacts.end()) return;
    if (has_method && method->get_ref<const std::string&>() == "tools/list" && result.is_object() &&
        result.contains("tools") && result["tools"].is_array())
        found->second.revision = std::string(revision);
    found->second.last_seen = std::chrono::steady_clock::now();
}

std::vector<ClientActivity> snapshot(std::string_view revision) {
    auto& store = memory();
    std::lock_guard lock(store.mutex);
    // The callback below runs with the store's mutex held. It must not call back into record or
    // snapshot, since the mutex is not recursive.
    const auto registry = terminal::registry();
    std::vector<ClientActivity> out;
    for (const auto& [key, contact] : store.contacts) {
        if (!contact.revision || !contact.started) continue;
        if (!registry.session_exists || !registry.session_exists(contact.terminal)) continue;
        // A process that can no longer be read gives none, which differs from the stored start
        // time, so an ended bridge and a reused process id are both skipped here.
        if (process_started(contact.pid) != contact.started) continue;
        out.push_back({key, contact.name, contact.registration, contact.agent, seconds_since(contact.last_seen),
                       !revision.empty() && *contact.revision == revision});
    }
    return out;
}

}  // namespace plugins::activity
