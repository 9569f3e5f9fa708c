/*
 * Finds a plugin's sign-in endpoints by walking from its server URL to a resource document, from
 * there to an issuer, and from the issuer to the authorization server's own document. discover
 * drives the walk: probe, well_known and origin supply candidate URLs, and get_json fetches them
 * in order of preference. names_resource and names_issuer turn away a document that states another
 * identity, and the loop moves on to the next candidate. A failed probe or fetch is therefore not
 * an error by itself. No state is shared between calls; each step hands its result to the next.
 */
#include "plugins/sign_in/oauth.hpp"

#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/http_transport.hpp"
#include "support/ascii.hpp"

namespace plugins::oauth {
namespace {

using nlohmann::json;

// Set on each client separately, so seven slow requests in a row can add up to 140 seconds.
constexpr std::chrono::seconds REQUEST_LIMIT{20};
constexpr std::string_view NOT_SECURE = "The plugin's sign-in service is not on a secure address";

// The probe: an MCP initialize, keys sorted, sent only to learn where the metadata is.
constexpr std::string_view PROBE =
    R"({"id":0,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
    R"("clientInfo":{"name":"Quillmark","version":"0.4.2"},"protocolVersion":"2025-06-18"}})";

// Views into the text given to split; they are valid only as long as that text is.
struct Parts {
    std::string_view scheme;
    std::string_view host;
    std::string_view path;  // after the first "/" that follows the host part
};

std::optional<Parts> split(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    Parts parts{url.substr(0, sep), url.substr(sep + 3), {}};
    if (const auto slash = parts.host.find('/'); slash != std::string_view::npos) {
        parts.path = parts.host.substr(slash + 1);
        parts.host = parts.host.substr(0, slash);
    }
    return parts;
}

std::string_view without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

// Redirects are limited to https here because is_https sees only the URL first asked for, not
// where a redirect leads.
Result<::http::Client> client_for(std::string_view url) {
    auto client = TRY(http_transport::agent_builder(url));
    client.timeout = REQUEST_LIMIT;
    client.https_redirects_only = true;
    return client;
}

// The resource_metadata URL of a 401's first www-authenticate header, if the probe got one.
std::optional<std::string> probe(const ::http::Client& client, std::string_view server_url) {
    ::http::Request request{"POST",
                            std::string(server_url),
                            {{"content-type", "application/json"}, {"accept", "application/json, text/event-stream"}},
                            std::string(PROBE)};
    const auto outcome = client.send(request);
    // A transport failure and a status other than 401 both just mean no candidate from the header;
    // discover still has the well-known locations to try.
    if (!outcome.response || outcome.response->status != 401) return std::nullopt;
    for (const auto& header : outcome.response->headers) {
        if (!ascii::iequals(header.name, "www-authenticate")) continue;
        constexpr std::string_view KEY = "resource_metadata=\"";
        const auto at = header.value.find(KEY);
        if (at == std::string::npos) return std::nullopt;
        const auto start = at + KEY.size();
        const auto end = header.value.find('"', start);
        if (end == std::string::npos) return std::nullopt;
        return header.value.substr(start, end - start);
    }
    return std::nullopt;
}

// A resource document speaks for the server only when its string "resource" is the server URL or
// a path prefix of it; one without a string "resource" says nothing about it.
bool names_resource(const json& document, std::string_view server_url) {
    const auto it = document.find("resource");
    if (it == document.end() || !it->is_string()) return true;
    const std::string& resource = it->get_ref<const std::string&>();
    if (resource.empty() || !server_url.starts_with(resource)) return false;
    if (resource.size() == server_url.size() || resource.ends_with('/')) return true;
    const char next = server_url[resource.size()];
    return next == '/' || next == '?' || next == '#';
}

bool names_issuer(const json& document, std::string_view issuer) {
    const auto it = document.find("issuer");
    if (it == document.end() || !it->is_string()) return true;
    auto strip_one = [](std::string_view text) { return text.ends_with('/') ? text.substr(0, text.size() - 1) : text; };
    return strip_one(it->get_ref<const std::string&>()) == strip_one(issuer);
}

// A missing member, one of another type and a document that is not an object all give none, so
// callers need no type check of their own.
std::optional<std::string> string_member(const json& document, const char* name) {
    if (!document.is_object()) return std::nullopt;
    const auto it = document.find(name);
    if (it == document.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

bool is_https(std::string_view url) { return url.size() >= 8 && url.starts_with("https://"); }

std::optional<std::string> origin(std::string_view url) {
    const auto parts = split(url);
    if (!parts) return std::nullopt;
    return std::string(parts->scheme) + "://" + std::string(parts->host);
}

std::optional<std::string> well_known(std::string_view url, std::string_view suffix) {
    const auto parts = split(url);
    if (!parts) return std::nullopt;
    std::string_view path = parts->path;
    // npos is the largest value, so min picks whichever mark comes first, and with neither present
    // substr keeps the whole path. The cut must precede the slash trimming, or "mcp/?v=1" would
    // keep its slash.
    path = path.substr(0, std::min(path.find('?'), path.find('#')));
    path = without_trailing_slashes(path);
    std::string out =
        std::string(parts->scheme) + "://" + std::string(parts->host) + "/.well-known/" + std::string(suffix);
    if (!path.empty()) out += "/" + std::string(path);
    return out;
}

std::optional<json> get_json(std::string_view url) {
    auto client = client_for(url);
    if (!client) return std::nullopt;
    const auto outcome = client->send({"GET", std::string(url), {{"accept", "application/json"}}, {}});
    // The completeness test keeps a body that was cut off from being read as a document.
    if (!outcome.response || outcome.response->status >= 400 || !outcome.response->complete) return std::nullopt;
    // With exceptions turned off, a syntax error comes back as a discarded value. The JSON text
    // null is not an error and is returned as a document.
    auto value = json::parse(outcome.response->body, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

Result<Server> discover(std::string_view server_url) {
    // 1-2. The probe, for the header candidate.
    const auto client = TRY(client_for(server_url));
    // Order is preference: the URL the server itself named, then the one for its path, then the
    // one for its whole origin. An entry that could not be built stays as none and is skipped in
    // the loop.
    std::vector<std::optional<std::string>> candidates = {probe(client, server_url),
                                                          well_known(server_url, "oauth-protected-resource")};
    // 3. The origin fallback.
    if (auto o = origin(server_url)) candidates.push_back(*o + "/.well-known/oauth-protected-resource");

    // 4. The first https candidate that gives a document about this server.
    std::optional<json> resource_metadata;
    for (const auto& candidate : candidates) {
        if (!candidate || !is_https(*candidate)) continue;
        auto document = get_json(*candidate);
        // The identity test applies to objects only. Another JSON value, such as an array, ends
        // the search too, and the issuer then comes from the server's origin.
        if (document && document->is_object() && !names_resource(*document, server_url)) continue;
        if (document) {
            resource_metadata = std::move(document);
            break;
        }
    }

    // 5. The issuer: the first authorization server named, else the server's origin.
    std::optional<std::string> issuer;
    if (resource_metadata && resource_metadata->is_object()) {
        const auto it = resource_metadata->find("authorization_servers");
        // Only the first entry counts; if it is not a string, later ones are not tried. The empty
        // test must come before the index.
        if (it != resource_metadata->end() && it->is_array() && !it->empty() && (*it)[0].is_string())
            issuer = (*it)[0].get<std::string>();
    }
    if (!issuer) issuer = origin(server_url);
    // The issuer may come from a fetched document, so it is checked here. The candidates below are
    // built from it and keep its scheme, which is why their loop has no https test.
    if (!issuer || !is_https(*issuer)) return fail(std::string(NOT_SECURE));

    // 6. The authorization server's own document.
    const std::optional<std::string> server_candidates[] = {
        well_known(*issuer, "oauth-authorization-server"), well_known(*issuer, "openid-configuration"),
        std::string(without_trailing_slashes(*issuer)) + "/.well-known/openid-configuration"};
    std::optional<json> server_metadata;
    for (const auto& candidate : server_candidates) {
        if (!candidate) continue;
        auto document = get_json(*candidate);
        if (document && document->is_object() && !names_issuer(*document, *issuer)) continue;
        if (document) {
            server_metadata = std::move(document);
            break;
        }
    }
    if (!server_metadata) return fail("The plugin's sign-in service could not be found");

    Server server;
    // 7. Scopes, from the resource's document only.
    if (resource_metadata && resource_metadata->is_object()) {
        const auto it = resource_metadata->find("scopes_supported");
        if (it != resource_metadata->end() && it->is_array()) {
            std::string joined;
            // Entries that are not strings are skipped: ["read", 5, "write"] becomes "read write".
            // If nothing is left, scopes stays none and authorize_url sends no scope parameter.
            for (const auto& scope : *it) {
                if (!scope.is_string()) continue;
                if (!joined.empty()) joined += ' ';
                joined += scope.get<std::string>();
            }
            if (!joined.empty()) server.scopes = std::move(joined);
        }
    }
    // 8. The resource indicator.
    auto resource = resource_metadata ? string_member(*resource_metadata, "resource") : std::nullopt;
    // The document's own spelling wins, even where it is a shorter prefix of the server URL.
    server.resource = resource ? *resource : std::string(server_url);
    // 9-10. The endpoints, all on https.
    auto authorization = string_member(*server_metadata, "authorization_endpoint");
    if (!authorization) return fail("The plugin has no sign-in page");
    auto token = string_member(*server_metadata, "token_endpoint");
    if (!token) return fail("The plugin has no token endpoint");
    server.authorization_endpoint = std::move(*authorization);
    server.token_endpoint = std::move(*token);
    server.registration_endpoint = string_member(*server_metadata, "registration_endpoint");
    // A registration endpoint may be absent, but one that is present and not on https fails the
    // whole discovery.
    if (!is_https(server.authorization_endpoint) || !is_https(server.token_endpoint) ||
        (server.registration_endpoint && !is_https(*server.registration_endpoint)))
        return fail(std::string(NOT_SECURE));
    return server;
}

}  // namespace plugins::oauth
