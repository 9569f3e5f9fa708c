/*
 * Derives a separate localhost origin for each pair of provider and scope, and recognises such
 * origins again from a host name. key() hashes the pair with a process-wide salt, the origin
 * functions put the result into a host name, and view_origin() also records which provider the key
 * belongs to, so that provider_for() can answer later. The salt must be set before the first key
 * is made, or earlier keys will not match later ones. One mutex guards the salt and the record.
 */
#include "documents/origins.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include "support/encoding.hpp"

namespace documents::origins {
namespace {

std::mutex g_lock;
std::string g_salt;
bool g_salt_set = false;
std::deque<std::pair<std::string, std::string>> g_origins;  // (key, provider), oldest first

std::string_view port(std::string_view gateway_url) {
    auto colon = gateway_url.rfind(':');
    return colon == std::string_view::npos ? std::string_view() : gateway_url.substr(colon + 1);
}

}  // namespace

void set_salt(const std::string& salt) {
    std::lock_guard lock(g_lock);
    // The first salt stays, because a change would give every pair a new key and orphan the
    // recorded ones.
    if (g_salt_set) return;
    g_salt = salt;
    g_salt_set = true;
}

std::string key(std::string_view provider, std::string_view scope) {
    std::string input = "document";
    {
        std::lock_guard lock(g_lock);
        input += '\0';
        input += g_salt;
    }
    // The zero bytes keep the fields apart: without them "ab" with "c" and "a" with "bc" would
    // hash alike.
    input += '\0';
    input += provider;
    input += '\0';
    input += scope;
    return digest::sha256_hex(input).substr(0, 32);
}

std::string frame_origin(std::string_view gateway_url, std::string_view key) {
    return "http://d-" + std::string(key) + ".localhost:" + std::string(port(gateway_url));
}

std::string provider_origin(std::string_view gateway_url, std::string_view key) {
    return "http://v-" + std::string(key) + ".localhost:" + std::string(port(gateway_url));
}

std::string view_origin(std::string_view gateway_url, const std::string& provider, std::string_view scope) {
    // Computed before the lock is taken, since key() locks the same non-recursive mutex.
    auto k = key(provider, scope);
    {
        std::lock_guard lock(g_lock);
        bool known = false;
        // A known key keeps its place, so the entry dropped at the limit is the one recorded
        // first, not the one used least recently.
        for (const auto& [existing, id] : g_origins) known = known || existing == k;
        if (!known) {
            if (g_origins.size() >= MAX_ORIGINS) g_origins.pop_front();
            g_origins.emplace_back(k, provider);
        }
    }
    return frame_origin(gateway_url, k);
}

std::optional<std::string> provider_for(std::string_view key) {
    std::lock_guard lock(g_lock);
    for (const auto& [existing, id] : g_origins)
        if (existing == key) return id;
    return std::nullopt;
}

void forget_provider(std::string_view provider) {
    std::lock_guard lock(g_lock);
    std::erase_if(g_origins, [&](const auto& pair) { return pair.second == provider; });
}

std::optional<HostKey> host_key(std::string_view gateway_url, std::string_view host) {
    if (host.size() < 2) return std::nullopt;
    Kind kind;
    if (host.starts_with("d-"))
        kind = Kind::Frame;
    else if (host.starts_with("v-"))
        kind = Kind::Provider;
    else
        return std::nullopt;
    std::string suffix = ".localhost:" + std::string(port(gateway_url));
    auto rest = host.substr(2);
    // The exact length leaves no room for extra labels. For port 8080 the suffix has 15
    // characters, so 47 must follow the two-character prefix.
    if (!rest.ends_with(suffix) || rest.size() != 32 + suffix.size()) return std::nullopt;
    auto k = rest.substr(0, 32);
    for (char c : k)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return HostKey{kind, std::string(k)};
}

bool is_document_origin(std::string_view gateway_url, std::string_view origin) {
    while (origin.ends_with('/')) origin.remove_suffix(1);
    if (!origin.starts_with("http://")) return false;
    return host_key(gateway_url, origin.substr(7)).has_value();
}

}  // namespace documents::origins
