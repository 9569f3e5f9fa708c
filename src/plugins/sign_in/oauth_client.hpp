#pragma once
// What prepares the user's visit to a plugin's sign-in page: registering this installation as a
// new OAuth client (RFC 7591), the PKCE pair (RFC 7636, S256) and the authorization URL. The
// percent-encoder here is also the token requests' encoder of Basic credentials.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "plugins/sign_in/oauth.hpp"
#include "support/result.hpp"

namespace plugins::oauth_client {

struct Client {
    std::string client_id;
    std::optional<std::string> client_secret;
    std::string auth_method;  // "client_secret_basic", "client_secret_post"; anything else: none

    bool operator==(const Client&) const = default;
};

// {"client_id":…,"client_secret":…|null,"auth_method":…} in that order.
nlohmann::ordered_json to_json(const Client& client);
// The object (keys in any order, others ignored, "client_secret" missing or null for none; the
// caller's reader refuses a key given twice) or the array of the three values in field order; none when unreadable.
std::optional<Client> from_json(const nlohmann::json& value);

// Registers a new client at the server's registration endpoint. No redirect is followed: the
// answer of the endpoint itself decides.
Result<Client> register_client(const oauth::Server& server, std::string_view redirect_uri);

struct Pkce {
    std::string verifier;   // 64 lower-case hexadecimal digits
    std::string challenge;  // URL-safe Base64 of its SHA-256, unpadded
};
Pkce pkce();

// The authorization endpoint with the sign-in's query; "scope" last and only when there are scopes.
std::string authorize_url(const oauth::Server& server, const Client& client, std::string_view redirect_uri,
                          std::string_view challenge, std::string_view state);

// An answer status that is not followed, named as the HTTP client names it: "{url}: status code {status}".
std::string status_failure(std::string_view url, int status);

// Every byte but ASCII letters, digits and "-._~" as "%XX", upper case.
std::string encode(std::string_view text);

}  // namespace plugins::oauth_client
