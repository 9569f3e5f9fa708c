/*
 * Registers the app as an OAuth client, converts that client to and from JSON, and builds the URL
 * that opens the sign-in page. register_client turns a discovered server into a Client, whose id
 * authorize_url then puts in the query together with the challenge from pkce. The verifier of the
 * same pair does not go into that URL, so the caller must hold on to it for the code exchange. The
 * functions share no state.
 */
#include "plugins/sign_in/oauth_client.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/http_transport.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"

namespace plugins::oauth_client {
namespace {

using nlohmann::json;

constexpr std::chrono::seconds REQUEST_LIMIT{20};

// A UUID's 36 characters less its four dashes leave 32 hexadecimal digits.
std::string hex_uuid() {
    std::string id = uuid::v4();
    std::erase(id, '-');
    return id;
}

// ok is only ever cleared, so the caller sets it to true first and tests it once at the end. Null
// gives none and leaves ok alone; a number, for example, gives none and clears it.
std::optional<std::string> optional_string(const json& value, bool& ok) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) ok = false;
    return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

}  // namespace

// The ordered type keeps the keys as inserted. A client without a secret still gets the key, with
// null as its value.
nlohmann::ordered_json to_json(const Client& client) {
    nlohmann::ordered_json out;
    out["client_id"] = client.client_id;
    out["client_secret"] = client.client_secret ? nlohmann::ordered_json(*client.client_secret) : nullptr;
    out["auth_method"] = client.auth_method;
    return out;
}

std::optional<Client> from_json(const json& value) {
    bool ok = true;
    if (value.is_array()) {
        // The size is tested first so that the three indexes exist. ["id1", null, "none"] reads as
        // a client without a secret; ["id1", 7, "none"] passes this line but is refused through
        // ok.
        if (value.size() != 3 || !value[0].is_string() || !value[2].is_string()) return std::nullopt;
        Client client{value[0].get<std::string>(), optional_string(value[1], ok), value[2].get<std::string>()};
        return ok ? std::optional(client) : std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    const auto id = value.find("client_id");
    const auto method = value.find("auth_method");
    if (id == value.end() || !id->is_string() || method == value.end() || !method->is_string()) return std::nullopt;
    Client client{id->get<std::string>(), std::nullopt, method->get<std::string>()};
    // A missing key leaves the secret as none without touching ok, the same result as an explicit
    // null.
    if (const auto secret = value.find("client_secret"); secret != value.end())
        client.client_secret = optional_string(*secret, ok);
    return ok ? std::optional(client) : std::nullopt;
}

std::string status_failure(std::string_view url, int status) {
    return std::string(url) + ": status code " + std::to_string(status);
}

// Each failure is returned as a sentence. The checks run from transport to status to completeness
// to content, so the body is parsed only after a complete answer with a status below 300.
Result<Client> register_client(const oauth::Server& server, std::string_view redirect_uri) {
    if (!server.registration_endpoint) return fail("This plugin does not let apps register for sign-in");
    const std::string& endpoint = *server.registration_endpoint;
    auto client = TRY(http_transport::agent_builder(endpoint));
    client.timeout = REQUEST_LIMIT;
    // With no redirects followed, a 3xx answer arrives here as the response and the status test
    // below reports it as a refusal.
    client.max_redirects = 0;
    const json body = {{"application_type", "native"},
                       {"client_name", "Quillmark"},
                       {"grant_types", {"authorization_code", "refresh_token"}},
                       {"redirect_uris", {std::string(redirect_uri)}},
                       {"response_types", {"code"}},
                       {"token_endpoint_auth_method", "none"}};
    const auto outcome = client.send(
        {"POST", endpoint, {{"content-type", "application/json"}, {"accept", "application/json"}}, body.dump()});
    if (!outcome.response)
        return fail("The plugin refused to register Quillmark: " + std::string(::http::describe(outcome.failure)));
    const auto& response = *outcome.response;
    if (response.status >= 300)
        return fail("The plugin refused to register Quillmark: " + status_failure(endpoint, response.status));
    if (!response.complete)
        return fail("The plugin refused to register Quillmark: " +
                    std::string(::http::describe(::http::Failure::Network)));
    // The leading "::" is needed: plain json in this namespace is the alias for nlohmann::json.
    auto answer = ::json::parse(response.body);
    if (!answer) return fail(::json::without_echo(answer.error()));
    const json& value = *answer;
    Client registered;
    if (value.is_object()) {
        // The secret is read before the method because the default depends on it: an answer with a
        // secret but no method gets "client_secret_basic", and one with neither gets "none". The
        // server's answer counts here, even where it differs from the "none" in the request.
        if (auto it = value.find("client_secret"); it != value.end() && it->is_string())
            registered.client_secret = it->get<std::string>();
        if (auto it = value.find("token_endpoint_auth_method"); it != value.end() && it->is_string())
            registered.auth_method = it->get<std::string>();
        else
            registered.auth_method = registered.client_secret ? "client_secret_basic" : "none";
        if (auto it = value.find("client_id"); it != value.end() && it->is_string())
            registered.client_id = it->get<std::string>();
        else
            return fail("The plugin returned no client id");
    } else {
        return fail("The plugin returned no client id");
    }
    return registered;
}

// Two 32-digit halves make the 64-digit verifier. The challenge hashes those digits as text, not
// the bytes they spell, because the server hashes the verifier as it receives it.
Pkce pkce() {
    Pkce pair;
    pair.verifier = hex_uuid() + hex_uuid();
    pair.challenge = base64::encode_url(digest::sha256(pair.verifier));
    return pair;
}

// Works on bytes, so a two-byte UTF-8 character gives two escapes: "é" becomes "%C3%A9". A space
// becomes "%20", unlike in the form encoder of the token requests.
std::string encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: a negative char would make the shift below index outside HEX.
    for (unsigned char c : text) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (kept) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::string authorize_url(const oauth::Server& server, const Client& client, std::string_view redirect_uri,
                          std::string_view challenge, std::string_view state) {
    // The pairs are views into the arguments and into server and client, which all outlive this
    // call.
    std::vector<std::pair<std::string_view, std::string_view>> pairs = {
        {"response_type", "code"},     {"client_id", client.client_id},   {"redirect_uri", redirect_uri},
        {"code_challenge", challenge}, {"code_challenge_method", "S256"}, {"state", state},
        {"resource", server.resource}};
    if (server.scopes) pairs.emplace_back("scope", *server.scopes);
    std::string url = server.authorization_endpoint;
    url += server.authorization_endpoint.find('?') == std::string::npos ? '?' : '&';
    bool first = true;
    for (const auto& [name, value] : pairs) {
        if (!first) url += '&';
        first = false;
        // Names are written as they are because the fixed set above holds only letters and
        // underscores; values go through encode.
        url += name;
        url += '=';
        url += encode(value);
    }
    return url;
}

}  // namespace plugins::oauth_client
