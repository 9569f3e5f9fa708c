/*
 * Hands out access tokens for the plugins' OAuth sign-ins and keeps those sign-ins in memory and
 * in the vault. bearer answers from the cache while the token is valid; otherwise it refreshes
 * under a per-plugin mutex and writes the result back through store, which compares generations so
 * that a sign-in saved or forgotten during the request is not overwritten. rejected and
 * forget_rejected serve callers whose token a server turned down: the first drops the token, the
 * second the sign-in.
 */
#include "plugins/sign_in/tokens.hpp"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "plugins/catalog/strict_json.hpp"
#include "plugins/sign_in/vault.hpp"

namespace plugins::tokens {
namespace {

using nlohmann::json;

constexpr std::uint64_t VALIDITY_MARGIN_S = 60;

// loaded with an empty sign_in means that the vault held nothing usable or that the sign-in was
// forgotten, so load need not ask the vault again.
struct Slot {
    std::optional<SignIn> sign_in;
    std::uint64_t generation = 0;
    bool loaded = false;
};

struct Slots {
    std::mutex mutex;
    std::map<std::string, Slot, std::less<>> slots;

    Slot& slot(std::string_view id) {
        auto it = slots.find(id);
        if (it == slots.end()) it = slots.emplace(std::string(id), Slot{}).first;
        return it->second;
    }
};

Slots& slots() {
    static Slots instance;
    return instance;
}

struct Turns {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> turns;
};

// The map's lock ends on return, so waiting for one plugin's turn does not hold up another's.
std::shared_ptr<std::mutex> turn_of(std::string_view id) {
    static Turns instance;
    std::lock_guard lock(instance.mutex);
    auto& turn = instance.turns[std::string(id)];
    if (!turn) turn = std::make_shared<std::mutex>();
    return turn;
}

std::uint64_t now_s() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// With expires_at 1000 the token is valid at 939 (1000 > 999) but not at 940 (1000 > 1000 is
// false).
bool valid(const SignIn& sign_in) {
    return sign_in.access_token && (!sign_in.expires_at || *sign_in.expires_at > now_s() + VALIDITY_MARGIN_S);
}

// Absent and null both give none and leave ok alone; another type clears ok, and from_text then
// rejects the whole text.
std::optional<std::string> optional_string(const json& object, const char* name, bool& ok) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        ok = false;
        return std::nullopt;
    }
    return it->get<std::string>();
}

// Forgets the sign-in only when nothing changed it since generation `seen`.
void forget_if_unchanged(std::string_view id, std::uint64_t seen) {
    auto again = load(id);
    if (again && again->generation == seen) forget(id);
}

}  // namespace

std::string lost(std::string_view plugin_name) {
    return "Sign in to " + std::string(plugin_name) + " again in Settings ▸ Plugins.";
}

std::string to_text(const SignIn& sign_in) {
    nlohmann::ordered_json out;
    out["client"] = oauth_client::to_json(sign_in.client);
    out["token_endpoint"] = sign_in.token_endpoint;
    out["resource"] = sign_in.resource;
    // A sign-in read back with its refresh token has no access token, so the first bearer after a
    // restart refreshes.
    const bool renewable = sign_in.refresh_token.has_value();
    out["refresh_token"] = renewable ? nlohmann::ordered_json(*sign_in.refresh_token) : nullptr;
    out["access_token"] = !renewable && sign_in.access_token ? nlohmann::ordered_json(*sign_in.access_token) : nullptr;
    out["expires_at"] = !renewable && sign_in.expires_at ? nlohmann::ordered_json(*sign_in.expires_at) : nullptr;
    return out.dump();
}

std::optional<SignIn> from_text(std::string_view text) {
    auto parsed = strict_json::parse(text, [](int, const std::string&) { return true; });
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& value = *parsed;
    const auto client = value.find("client");
    const auto endpoint = value.find("token_endpoint");
    const auto resource = value.find("resource");
    if (client == value.end() || endpoint == value.end() || !endpoint->is_string() || resource == value.end() ||
        !resource->is_string())
        return std::nullopt;
    auto read_client = oauth_client::from_json(*client);
    if (!read_client) return std::nullopt;
    bool ok = true;
    SignIn sign_in{*read_client,
                   endpoint->get<std::string>(),
                   resource->get<std::string>(),
                   optional_string(value, "refresh_token", ok),
                   optional_string(value, "access_token", ok),
                   std::nullopt};
    if (const auto expires = value.find("expires_at"); expires != value.end() && !expires->is_null()) {
        if (!expires->is_number_unsigned()) return std::nullopt;
        sign_in.expires_at = expires->get<std::uint64_t>();
    }
    if (!ok) return std::nullopt;
    return sign_in;
}

std::optional<Loaded> load(std::string_view id) {
    auto& all = slots();
    std::lock_guard lock(all.mutex);
    Slot& slot = all.slot(id);
    // The vault is read under the cache lock, so callers arriving together wait for one read. A
    // read error returns with loaded still false; text that from_text rejects sets it and counts
    // as no sign-in.
    if (!slot.loaded) {
        auto stored = vault::get(id);
        if (!stored) {
            std::fprintf(stderr, "[plugins] %.*s: %s\n", int(id.size()), id.data(), stored.error().c_str());
            return std::nullopt;
        }
        slot.sign_in = *stored ? from_text(**stored) : std::nullopt;
        slot.loaded = true;
    }
    if (!slot.sign_in) return std::nullopt;
    return Loaded{*slot.sign_in, slot.generation};
}

Result<void> save(std::string_view id, const oauth_client::Client& client, std::string_view token_endpoint,
                  std::string_view resource, const oauth_token::TokenAnswer& answer) {
    SignIn sign_in{client,
                   std::string(token_endpoint),
                   std::string(resource),
                   answer.refresh_token,
                   answer.access_token,
                   answer.expires_in ? std::optional(now_s() + *answer.expires_in) : std::nullopt};
    TRY(store(id, sign_in, std::nullopt));
    return {};
}

Result<bool> store(std::string_view id, const SignIn& sign_in, std::optional<std::uint64_t> expected) {
    {
        auto& all = slots();
        std::lock_guard lock(all.mutex);
        Slot& slot = all.slot(id);
        // With expected 4 and generation 4 the sign-in is stored and the generation stays 4; had a
        // save raised it to 5, nothing is touched, the vault included.
        if (!expected)
            ++slot.generation;
        else if (*expected != slot.generation)
            return false;
        slot.sign_in = sign_in;
        slot.loaded = true;
    }
    TRY(vault::put(id, to_text(sign_in)));
    return true;
}

void forget(std::string_view id) {
    {
        auto& all = slots();
        std::lock_guard lock(all.mutex);
        Slot& slot = all.slot(id);
        ++slot.generation;
        slot.sign_in.reset();
        slot.loaded = true;
    }
    vault::remove(id);
}

Result<std::string> bearer(std::string_view id, std::string_view name) {
    if (auto cached = load(id); cached && valid(cached->sign_in)) return *cached->sign_in.access_token;
    const auto turn = turn_of(id);
    std::lock_guard held(*turn);
    // Another caller may have refreshed while this one waited for the turn, so the cache is read
    // again before any request is made.
    auto current = load(id);
    if (!current) return fail(lost(name));
    if (valid(current->sign_in)) return *current->sign_in.access_token;
    const std::uint64_t seen = current->generation;
    SignIn sign_in = std::move(current->sign_in);
    if (!sign_in.refresh_token) {
        forget_if_unchanged(id, seen);
        return fail(lost(name));
    }
    auto outcome = oauth_token::token_request(
        sign_in.token_endpoint, sign_in.client,
        {{"grant_type", "refresh_token"}, {"refresh_token", *sign_in.refresh_token}, {"resource", sign_in.resource}});
    if (auto* failure = std::get_if<oauth_token::TokenFailure>(&outcome)) {
        // A failure that is not a refusal keeps the sign-in, as the refresh token may still work
        // on a later call.
        if (!failure->refused) return fail(failure->message);
        std::fprintf(stderr, "[plugins] %.*s: refresh refused: %s\n", int(id.size()), id.data(),
                     failure->message.c_str());
        forget_if_unchanged(id, seen);
        return fail(lost(name));
    }
    auto& answer = std::get<oauth_token::TokenAnswer>(outcome);
    sign_in.access_token = answer.access_token;
    sign_in.expires_at = answer.expires_in ? std::optional(now_s() + *answer.expires_in) : std::nullopt;
    // A server may send no new refresh token; the old one then stays in use.
    if (answer.refresh_token) sign_in.refresh_token = std::move(answer.refresh_token);
    auto stored = store(id, sign_in, seen);
    // A failed vault write is only logged, because the new token is in the cache and usable. False
    // means that the sign-in was saved anew or forgotten during the request, so the token just
    // received is withheld.
    if (!stored) {
        std::fprintf(stderr, "[plugins] %.*s: %s\n", int(id.size()), id.data(), stored.error().c_str());
    } else if (!*stored) {
        return fail(lost(name));
    }
    return std::move(answer.access_token);
}

// Looks the id up with find, so an unknown plugin gets no slot. A token refreshed meanwhile
// differs from the refused one and is kept. The generation stays as it is, so a refresh under way
// can still store its result.
void rejected(std::string_view id, std::string_view token) {
    auto& all = slots();
    std::lock_guard lock(all.mutex);
    const auto it = all.slots.find(id);
    if (it == all.slots.end() || !it->second.sign_in) return;
    auto& access = it->second.sign_in->access_token;
    if (access && *access == token) access.reset();
}

// A missing access token leads to forgetting too; that is what this finds when rejected has just
// dropped the same token.
void forget_rejected(std::string_view id, std::string_view token) {
    const auto current = load(id);
    if (!current || !current->sign_in.access_token || *current->sign_in.access_token == token) forget(id);
}

}  // namespace plugins::tokens
