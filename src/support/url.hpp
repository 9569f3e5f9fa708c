#pragma once
// Absolute URLs parsed and serialised as the WHATWG URL Standard does (what browsers and Node's
// `URL` do), for the rules that must agree with them: lower-case scheme and host, default ports
// dropped, shortened IPv4 forms expanded, dot segments resolved, "\" read as "/" in special URLs,
// international names in their ASCII form (UTS #46 through libidn2). GUri differs on most of these.
//
// Relative references (a base URL) are not supported: every input must carry its scheme.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace url {

enum class HostKind : unsigned char { None, Domain, Ipv4, Ipv6, Opaque, Empty };

struct Url {
    std::string scheme;
    std::string username;  // percent-encoded, as serialised
    std::string password;
    HostKind host_kind = HostKind::None;
    std::string host;  // serialised: a domain in ASCII, dotted IPv4, "[…]" IPv6, an opaque host
    std::uint32_t ipv4 = 0;
    std::array<std::uint16_t, 8> ipv6{};
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    bool opaque_path = false;
    std::string opaque;  // the path of a URL such as "mailto:x"
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool has_host() const { return host_kind != HostKind::None; }
    bool special() const;
    std::string href() const;
    // The host without the brackets of an IPv6 address.
    std::string hostname() const;
};

// The parsed URL, or "invalid URL".
Result<Url> parse(std::string_view input);

// The scheme's default port: 80, 443, 21 for http(s)/ws(s)/ftp; none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Percent-decoded bytes ("%zz" stays as written), as the standard's decoder does.
std::string percent_decode(std::string_view text);

}  // namespace url
