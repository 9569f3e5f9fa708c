#pragma once
// The one way to a plugin's OAuth token endpoint: the code exchange at the end of a sign-in and
// every refresh. It adds the client authentication the registered client calls for, sends the form
// and tells a refusal (the stored sign-in is no longer any good) from a passing failure. No
// redirect is followed: the form carries a code, a verifier, a refresh token or a secret, and a
// 307 would send it elsewhere; a 3xx answer is a passing failure that names its status. Stateless.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "plugins/sign_in/oauth_client.hpp"

namespace plugins::oauth_token {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct TokenAnswer {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
};

struct TokenFailure {
    bool refused = false;  // the server refused the grant or the client: the sign-in is gone
    std::string message;
};

// One POST of `pairs` plus the client authentication, within 20 seconds.
std::variant<TokenAnswer, TokenFailure> token_request(std::string_view token_endpoint,
                                                      const oauth_client::Client& client, Pairs pairs);

// application/x-www-form-urlencoded as the WHATWG URL standard writes it (a space as "+").
std::string form_encode(const Pairs& pairs);

}  // namespace plugins::oauth_token
