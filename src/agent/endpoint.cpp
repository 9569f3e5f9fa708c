/*
 * Normalises base URLs and classifies their hosts. validate_base_url gives the one spelling that
 * other code compares and extends, while the two tests parse their text afresh and look no name
 * up, so they answer from the written host alone.
 */
#include "agent/endpoint.hpp"

#include <arpa/inet.h>

#include "support/url.hpp"
#include "support/utf8.hpp"

namespace agent_config::endpoint {
// The result is a view into the argument and lives only as long as that text.
std::string_view without_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

Result<std::string> validate_base_url(std::string_view text) {
    std::string_view rest = without_trailing_slashes(utf8::trim(text));
    if (rest.size() > MAX_BASE_URL_BYTES) return fail("Base URL is too long.");
    auto parsed = url::parse(rest);
    if (!parsed) return fail("Invalid base URL.");
    const auto& u = *parsed;
    if ((u.scheme != "http" && u.scheme != "https" && u.scheme != "ws" && u.scheme != "wss") || !u.has_host())
        return fail("Base URL must use http(s):// or ws(s):// and include a host.");
    // Query and fragment are refused by presence, since a path such as /models is later appended
    // to the end.
    if (!u.username.empty() || !u.password.empty() || u.query || u.fragment)
        return fail("Base URL must not contain credentials, a query, or a fragment.");
    // Serialising gives a URL with an empty path its "/" back, so the slashes are cut a second
    // time.
    return std::string(without_trailing_slashes(u.href()));
}

bool is_loopback_url(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed || !parsed->has_host()) return false;
    std::string_view host = parsed->host;
    if (host.size() == 9) {
        bool localhost = true;
        // Setting bit 0x20 lowers an ASCII letter: 'L' (0x4C) becomes 'l' (0x6C).
        for (std::size_t i = 0; i < 9; ++i) localhost = localhost && (host[i] | 0x20) == "localhost"[i];
        if (localhost) return true;
    }
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    // inet_pton needs a terminated string, and takes IPv6 without the brackets a URL puts round
    // it.
    std::string address(host);
    unsigned char bytes[16];
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return bytes[0] == 127;
    if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
        static constexpr unsigned char LOOPBACK[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::equal(bytes, bytes + 16, LOOPBACK);
    }
    return false;
}

bool is_plain_remote(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed) return false;
    return (parsed->scheme == "http" || parsed->scheme == "ws") && !is_loopback_url(text);
}

}  // namespace agent_config::endpoint
