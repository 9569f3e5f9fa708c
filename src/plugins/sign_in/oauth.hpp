#pragma once
// OAuth discovery of a plugin's sign-in service: from the plugin's MCP server URL to its
// authorization server's endpoints, through the protected-resource metadata (RFC 9728) and the
// authorization server's metadata (RFC 8414 or OpenID Connect Discovery). Every request uses a
// fresh client of the HTTP agent with a 20-second limit; at most seven are made. Nothing is kept.
// Only endpoints on "https://" are accepted. A document that names another resource or issuer than
// the one asked for is skipped like a failed fetch, so one server cannot speak for another.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace plugins::oauth {

struct Server {
    std::string resource;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::optional<std::string> registration_endpoint;
    std::optional<std::string> scopes;  // space-separated, from the resource's metadata only
};

// The whole sign-in service of the plugin at `server_url`, or the user's sentence.
Result<Server> discover(std::string_view server_url);

// The JSON document at `url` (GET), or none for any failure.
std::optional<nlohmann::json> get_json(std::string_view url);

// "{scheme}://{host part}/.well-known/{suffix}[/{path}]" with the path cut at "?" or "#" and its
// trailing "/" dropped; none without "://". On the text alone: no parsing, no case folding.
std::optional<std::string> well_known(std::string_view url, std::string_view suffix);

// "{scheme}://{host part}", or none without "://".
std::optional<std::string> origin(std::string_view url);

// Whether the text begins with exactly "https://" and is at least 8 bytes long.
bool is_https(std::string_view url);

}  // namespace plugins::oauth
