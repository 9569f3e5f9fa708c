#pragma once
// Masking secrets in the URLs and command lines of MCP server entries before they are shown: each
// piece recognised as a secret becomes MASK, whatever its length; everything else stays, so the
// servers can still be told apart. Pure text functions.
//
// Recognised: names holding a sensitive word (option names, query keys, "NAME=value" and
// "Name:value" arguments, with or without a blank after the colon); credentials of an issuer's fixed
// prefix (looks_like_token), alone or as the value after any "name=" or "Name:"; URL user
// information; long letter-and-digit URL path segments; the argument after a sensitive option, or
// after "Bearer"/"Basic".

#include <string>
#include <string_view>
#include <vector>

namespace plugins::mcp_redact {

inline constexpr std::string_view MASK = "\u2022\u2022\u2022\u2022";

// Whether the ASCII-lower-cased name contains key, token, secret, password, passwd, auth, bearer or credential.
bool sensitive(std::string_view name);

// Whether the text starts with a known credential prefix and has at least that form's length.
bool looks_like_token(std::string_view text);

// The URL with its user information, token-like path segments (never the host) and the values of
// sensitive or token-valued query parts masked; a "?" with nothing after it is dropped.
std::string redact_url(std::string_view url);

// One text per item, in order, some masked: a secret is masked as a whole argument (the value after
// a sensitive option or "Name:", or after a sensitive "Name=", scheme word or not, is one mask
// however many words it has); everything else, white space and blank items too, is kept as it is.
std::vector<std::string> redact_args(const std::vector<std::string>& items);

}  // namespace plugins::mcp_redact
