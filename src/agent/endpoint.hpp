#pragma once
// What counts as a model provider's endpoint: the base-URL rule (one normalised form for every
// saved, tested or used base URL) and the loopback test that lets a keyless provider run locally.
// Both are pure functions of their text.

#include <string>
#include <string_view>

#include "support/result.hpp"

namespace agent_config::endpoint {

inline constexpr std::size_t MAX_BASE_URL_BYTES = 8192;

// The base URL trimmed, parsed and serialised by the URL Standard, without trailing "/".
// Errors, checked in this order: "Base URL is too long.", "Invalid base URL.",
// "Base URL must use http(s):// or ws(s):// and include a host.",
// "Base URL must not contain credentials, a query, or a fragment.".
Result<std::string> validate_base_url(std::string_view text);

// The text without every trailing "/".
std::string_view without_trailing_slashes(std::string_view text);

// localhost (any case), 127.0.0.0/8 or ::1; anything that does not parse is not loopback.
bool is_loopback_url(std::string_view text);

// Whether a request to this URL would carry a secret in the clear to another computer: plain http
// or ws to a host that is not loopback.
bool is_plain_remote(std::string_view text);

}  // namespace agent_config::endpoint
