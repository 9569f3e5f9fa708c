#pragma once
// The plugins' OAuth sign-ins: each kept in the credential store (sign_in/vault) so that it
// survives restarts, and in a process-wide cache read once per plugin and run; plus the access
// tokens every request to an OAuth plugin carries.
//
// The cache: one Slot per plugin id behind one mutex. Its generation rises by one at every save,
// unconditional store and forget, never at a conditional store, so a refresh that read generation g
// stores its result only while nothing else happened meanwhile.
//
// Access tokens are valid while `expires_at` lies more than 60 s ahead (or there is none). A
// refresh runs under the plugin's turn, so concurrent callers make one token request between them.
// Lock order: a turn, then the cache; the cache is never held while waiting for a turn.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "plugins/sign_in/oauth_client.hpp"
#include "plugins/sign_in/oauth_token.hpp"
#include "support/result.hpp"

namespace plugins::tokens {

struct SignIn {
    oauth_client::Client client;
    std::string token_endpoint;
    std::string resource;
    std::optional<std::string> refresh_token;
    std::optional<std::string> access_token;
    std::optional<std::uint64_t> expires_at;  // seconds since the Unix epoch

    bool operator==(const SignIn&) const = default;
};

// The stored text: six keys in field order; the access token and its expiry are null whenever a
// refresh token exists (a renewable token lives only in memory).
std::string to_text(const SignIn& sign_in);
// Keys in any order, unknown ones ignored, none twice; "client", "token_endpoint" and "resource"
// required; nothing but white space after the object. None when unreadable.
std::optional<SignIn> from_text(std::string_view text);

struct Loaded {
    SignIn sign_in;
    std::uint64_t generation = 0;
};

// The plugin's sign-in, from memory or else the credential store; none when there is none or the
// store could not be read (then the next call reads it again).
std::optional<Loaded> load(std::string_view plugin_id);

// Stores the sign-in of a finished sign-in; fails with the store's sentence (the cache keeps it).
Result<void> save(std::string_view plugin_id, const oauth_client::Client& client, std::string_view token_endpoint,
                  std::string_view resource, const oauth_token::TokenAnswer& answer);

// True when stored; false when `expected` no longer is the generation; or the store's sentence.
Result<bool> store(std::string_view plugin_id, const SignIn& sign_in, std::optional<std::uint64_t> expected);

// Removes the plugin's sign-in from memory and the credential store; never fails.
void forget(std::string_view plugin_id);

// A valid access token for the plugin, refreshed when needed, or the user's sentence.
Result<std::string> bearer(std::string_view plugin_id, std::string_view plugin_name);
// The server refused this token: drop it from the cache so the next bearer refreshes.
void rejected(std::string_view plugin_id, std::string_view access_token);
// The server refused this token again: forget the sign-in unless it holds another token by now.
void forget_rejected(std::string_view plugin_id, std::string_view access_token);

// "Sign in to {name} again in Settings ▸ Plugins."
std::string lost(std::string_view plugin_name);

}  // namespace plugins::tokens
