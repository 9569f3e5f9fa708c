#pragma once
// The one factory of outgoing HTTP clients: given the URL about to be requested, a client whose
// proxy and TLS trust are decided from the process environment (the variables command-line tools
// and Node.js read). Callers add their own time-out and redirect limit, then send to that URL.
//
// Proxy, in this order of precedence:
//   0. a loopback target (127.0.0.0/8, ::1, localhost): none, and no variable is read.
//   1. scheme https: https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY; scheme http: http_proxy,
//      HTTP_PROXY, all_proxy, ALL_PROXY; any other scheme: none. Empty values count as absent.
//   2. no proxy when no_proxy (else NO_PROXY) bypasses the target host (see `bypasses`).
//   3. the proxy must be http:// with a host name or IPv4 address; its credentials are decoded
//      and handed to the client apart from the address.
// Trust: the built-in Mozilla roots, plus every certificate of the PEM file NODE_EXTRA_CA_CERTS.
// Every call reads the environment and the certificate file again.

#include <optional>
#include <string>
#include <string_view>

#include "support/http.hpp"
#include "support/result.hpp"

namespace url {
struct Url;
}

namespace http_transport {

// A client for `target`, or one sentence naming the variable at fault.
Result<http::Client> agent_builder(std::string_view target);

// The text trimmed of white space at both ends, or none when that is empty.
std::optional<std::string> non_empty(std::optional<std::string_view> text);

// A no_proxy entry without its port: "[::1]:80" -> "::1", "host:8080" -> "host"; a bare IPv6
// address (two or more ":") stays whole.
std::string strip_port(std::string_view entry);

enum class RangeMatch { Yes, No, NotARange };
// Whether `range` ("10.0.0.0/8", "fd00::/8") contains the address (IPv4 or IPv6 text).
RangeMatch range_contains(std::string_view range, std::string_view address);

// Whether the no_proxy list bypasses the target's host. Error: "NO_PROXY entry "{}" is not a valid
// address range." for the first entry with "/" that is not a range, whatever the host.
Result<bool> bypasses(std::string_view list, const url::Url& target);

}  // namespace http_transport
