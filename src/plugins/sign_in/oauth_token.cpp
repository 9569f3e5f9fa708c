/*
 * Sends one form to a token endpoint and sorts the result into tokens or a failure. token_request
 * first adds the client's credentials to the pairs or the headers, then has form_encode write the
 * body, sends it, and checks the answer from the outside in: transport, redirect, completeness,
 * error status, content. Only an error status can set refused; the other failures leave it false,
 * so callers can keep the stored sign-in. No state is kept.
 */
#include "plugins/sign_in/oauth_token.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "agent/http_transport.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"

namespace plugins::oauth_token {
namespace {

constexpr std::chrono::seconds REQUEST_LIMIT{20};

// Differs from oauth_client::encode in three places: a space becomes "+", "*" is kept and "~" is
// escaped. "a b~" gives "a+b%7E", and a literal "+" becomes "%2B", so the two stay distinct.
void append_form_text(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
}

// Codes that mean the grant or the client itself was turned down. Adding one here makes
// token_request report it as refused on a 400 or 401.
bool refusal_code(std::string_view code) {
    return code == "invalid_grant" || code == "invalid_client" || code == "unauthorized_client";
}

// The fallback also covers a value that is not an object, such as the null used for an unreadable
// error body.
std::string string_or(const nlohmann::json& value, const char* name, std::string fallback) {
    if (!value.is_object()) return fallback;
    const auto it = value.find(name);
    return it != value.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

std::string form_encode(const Pairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Testing out is enough to place the separator: after the first pair it holds at least
        // "=", even if name and value are both empty.
        if (!out.empty()) out += '&';
        append_form_text(out, name);
        out += '=';
        append_form_text(out, value);
    }
    return out;
}

// pairs is taken by value because the credentials are appended to it; the caller's own list stays
// as it was.
std::variant<TokenAnswer, TokenFailure> token_request(std::string_view token_endpoint,
                                                      const oauth_client::Client& client, Pairs pairs) {
    auto built = http_transport::agent_builder(token_endpoint);
    if (!built) return TokenFailure{false, built.error()};
    ::http::Client& http = *built;
    http.timeout = REQUEST_LIMIT;
    http.max_redirects = 0;
    ::http::Request request{"POST", std::string(token_endpoint), {{"accept", "application/json"}}, {}};
    // Client authentication by the registered method, compared exactly.
    if (client.auth_method == "client_secret_post" && client.client_secret) {
        pairs.emplace_back("client_id", client.client_id);
        pairs.emplace_back("client_secret", *client.client_secret);
    } else if (client.auth_method == "client_secret_basic" && client.client_secret) {
        // Id and secret are encoded before they are joined, so a colon inside either cannot be
        // taken for the separator: "a:b" and "s" join as "a%3Ab:s". Here the id goes in the header
        // only, not in the form.
        request.headers.push_back(
            {"authorization", "Basic " + base64::encode(oauth_client::encode(client.client_id) + ":" +
                                                        oauth_client::encode(*client.client_secret))});
    } else {
        // Also reached when a secret method is registered but no secret is stored; the client then
        // only names itself.
        pairs.emplace_back("client_id", client.client_id);
    }
    request.headers.push_back({"content-type", "application/x-www-form-urlencoded"});
    // Must come after the branches above, since they may still add pairs.
    request.body = form_encode(pairs);

    const auto outcome = http.send(request);
    const auto unreachable = [](std::string_view why) {
        return TokenFailure{false, "Could not reach the plugin's sign-in service: " + std::string(why)};
    };
    if (!outcome.response) return unreachable(::http::describe(outcome.failure));
    const auto& response = *outcome.response;
    // Not followed: its status is the failure, never its body read as the token answer.
    if (response.status >= 300 && response.status < 400)
        return unreachable(oauth_client::status_failure(token_endpoint, response.status));
    if (!response.complete) return unreachable(::http::describe(::http::Failure::Network));
    if (response.status >= 400) {
        // The error body is read only as far as it helps: text that is not JSON becomes null, the
        // code is then empty, and the failure is not a refusal.
        const auto body = nlohmann::json::parse(response.body, nullptr, false);
        const auto value = body.is_discarded() ? nlohmann::json() : body;
        const std::string code = string_or(value, "error", "");
        const std::string description = string_or(value, "error_description", code);
        // A 400 with the error "invalid_grant" is a refusal; the same body with a 503 is a passing
        // failure. Without a description the message ends in the code itself.
        return TokenFailure{(response.status == 400 || response.status == 401) && refusal_code(code),
                            "The plugin refused the sign-in (" + std::to_string(response.status) + "): " + description};
    }
    auto parsed = ::json::parse(response.body);
    if (!parsed) return TokenFailure{false, ::json::without_echo(parsed.error())};
    const nlohmann::json& value = *parsed;
    // For a value that is not an object, end() merely fills the variable; the test below stops at
    // is_object before using it.
    const auto access = value.is_object() ? value.find("access_token") : value.end();
    if (!value.is_object() || access == value.end() || !access->is_string())
        return TokenFailure{false, "The plugin returned no access token"};
    TokenAnswer answer{access->get<std::string>(), std::nullopt, std::nullopt};
    if (auto it = value.find("refresh_token"); it != value.end() && it->is_string())
        answer.refresh_token = it->get<std::string>();
    // Only a non-negative integer as written: 3600.0 and "3600" give no lifetime.
    if (auto it = value.find("expires_in"); it != value.end() && it->is_number_integer()) {
        // Unsigned is tested first so that values beyond the signed range are kept whole. A
        // negative number such as -5 fails both branches and leaves no lifetime.
        if (it->is_number_unsigned())
            answer.expires_in = it->get<std::uint64_t>();
        else if (it->get<std::int64_t>() >= 0)
            answer.expires_in = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    return answer;
}

}  // namespace plugins::oauth_token
