/*
 * Builds an HTTP client for one target address from the process environment: the proxy, the
 * exceptions to it, and extra root certificates. agent_builder picks the first proxy variable that
 * has a value, lets the bypass list cancel it, and only then parses the proxy address;
 * certificates are loaded with or without a proxy. The variables are read anew on each call. A
 * proxy address, range or certificate file that is needed but cannot be used ends in an error, not
 * in a client that ignores it.
 */
#include "agent/http_transport.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "agent/endpoint.hpp"
#include "support/url.hpp"
#include "support/utf8.hpp"

namespace http_transport {
namespace {

constexpr std::string_view EXTRA_CERTS = "NODE_EXTRA_CA_CERTS";

// An address of either family in network byte order. IPv4 fills the first four bytes and leaves
// twelve zero, which the defaulted comparison relies on.
struct Address {
    int family = 0;  // AF_INET or AF_INET6
    std::array<unsigned char, 16> bytes{};
    int width() const { return family == AF_INET ? 32 : 128; }
    bool operator==(const Address&) const = default;
};

std::optional<Address> parse_address(std::string_view text) {
    std::string s(text);
    Address a;
    if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1)
        a.family = AF_INET;
    else if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1)
        a.family = AF_INET6;
    else
        return std::nullopt;
    return a;
}

// A variable's value: present when set, valid UTF-8 and not blank; trimmed.
std::optional<std::string> variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value || !utf8::valid(value)) return std::nullopt;
    return non_empty(std::string_view(value));
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Splits at commas and white space; the loop runs one step past the end to close the last entry.
// "a.example:80, .b.example" gives "a.example" and ".b.example", and the empty piece between comma
// and space is dropped.
std::vector<std::string> entries(std::string_view list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] != ',' && !space(list[i])) continue;
        std::string entry = strip_port(utf8::trim(list.substr(start, i - start)));
        if (!entry.empty()) out.push_back(std::move(entry));
        start = i + 1;
    }
    return out;
}

// "+24", "8": a decimal prefix length within 32 bits; none otherwise.
std::optional<std::uint64_t> prefix_length(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // Ten digits are enough for the largest 32-bit value, 4294967295, and cannot overflow n.
    if (s.empty() || s.size() > 10) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + unsigned(c - '0');
    }
    if (n > 0xFFFFFFFFu) return std::nullopt;
    return n;
}

// Compares the leading prefix bits, highest first, and ignores the rest. With /12 the second byte
// is tested under the masks 0x80 to 0x10, so 31 (00011111) matches a network's 16 (00010000) and
// 32 (00100000) does not. A prefix of 0 matches its whole family.
RangeMatch contains(std::string_view range, const Address& address) {
    auto slash = range.find('/');
    if (slash == std::string_view::npos) return RangeMatch::NotARange;
    auto network = parse_address(range.substr(0, slash));
    auto prefix = prefix_length(range.substr(slash + 1));
    if (!network || !prefix) return RangeMatch::NotARange;
    if (*prefix > std::uint64_t(network->width())) return RangeMatch::NotARange;
    // Compared only after the range has proved well formed, so bypasses can check syntax with an
    // address of either family.
    if (network->family != address.family) return RangeMatch::No;
    for (std::uint64_t bit = 0; bit < *prefix; ++bit) {
        unsigned mask = 0x80u >> (bit % 8);
        if ((network->bytes[bit / 8] & mask) != (address.bytes[bit / 8] & mask)) return RangeMatch::No;
    }
    return RangeMatch::Yes;
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string proxy_example_error(std::string_view var) {
    return std::string(var) + " must be an http:// proxy address, such as http://proxy.example:8080.";
}

// The proxy of the variable's value, or the sentence naming the variable.
Result<http::Proxy> proxy_from(std::string_view var, const std::string& value) {
    // A bare host:port gets a scheme first, since a URL parser would otherwise read the host as
    // one.
    std::string text = value.find("://") != std::string::npos ? value : "http://" + value;
    auto parsed = url::parse(text);
    if (!parsed || parsed->scheme != "http") return fail(proxy_example_error(var));
    if (parsed->host_kind != url::HostKind::Domain && parsed->host_kind != url::HostKind::Ipv4)
        return fail(std::string(var) + ": use a host name or IPv4 address for the proxy.");
    http::Proxy proxy;
    // Rebuilt from host and port only, which drops a path and keeps the credentials out of the
    // URL; they travel decoded in their own fields.
    proxy.url = "http://" + parsed->host + ":" + std::to_string(parsed->port.value_or(80));
    proxy.username = url::percent_decode(parsed->username);
    proxy.password = url::percent_decode(parsed->password);
    // HTTP Basic credentials are split at the first colon, so a user name that decodes to one
    // containing a colon, as a%3Ab does, would be read wrongly.
    if (!utf8::valid(proxy.username) || !utf8::valid(proxy.password) || proxy.username.find(':') != std::string::npos)
        return fail(proxy_example_error(var));
    if (!http::valid_proxy_url(proxy.url)) return fail(proxy_example_error(var));
    return proxy;
}

}  // namespace

std::optional<std::string> non_empty(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view trimmed = utf8::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// A single colon starts a port, two or more mean an IPv6 address: "b.example:80" becomes
// "b.example", "::1" stays, and "[::1]:80" becomes "::1". Brackets followed by a slash are left
// whole, and contains then rejects the range.
std::string strip_port(std::string_view entry) {
    if (entry.starts_with("[")) {
        auto close = entry.find(']');
        if (close == std::string_view::npos) return std::string(entry.substr(1));
        if (close + 1 < entry.size() && entry[close + 1] == '/') return std::string(entry);
        return std::string(entry.substr(1, close - 1));
    }
    auto colon = entry.find(':');
    if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos)
        return std::string(entry.substr(0, colon));
    return std::string(entry);
}

RangeMatch range_contains(std::string_view range, std::string_view address) {
    auto parsed = parse_address(address);
    if (!parsed) return RangeMatch::NotARange;
    return contains(range, *parsed);
}

Result<bool> bypasses(std::string_view list, const url::Url& target) {
    auto all = entries(list);
    // Every range is checked first, so a bad one is reported whatever the host.
    for (const auto& entry : all) {
        if (entry.find('/') == std::string::npos) continue;
        // The zero IPv4 address is only a probe: Yes and No both mean that the range is well
        // formed.
        if (contains(entry, Address{AF_INET, {}}) == RangeMatch::NotARange)
            return fail("NO_PROXY entry \"" + entry + "\" is not a valid address range.");
    }
    std::optional<Address> address;
    std::string domain;
    if (target.host_kind == url::HostKind::Ipv4 || target.host_kind == url::HostKind::Ipv6) {
        address = parse_address(target.hostname());
    } else {
        // A trailing dot and letter case make no difference to a DNS name, so both are levelled
        // here, and for each entry below, before comparing.
        domain = target.host;
        while (domain.ends_with('.')) domain.pop_back();
        domain = lower_ascii(std::move(domain));
    }
    for (const auto& entry : all) {
        if (entry == "*") return true;
        const bool range = entry.find('/') != std::string::npos;
        if (address) {
            if (range) {
                if (contains(entry, *address) == RangeMatch::Yes) return true;
            } else if (auto single = parse_address(entry); single && *single == *address) {
                return true;
            }
            continue;
        }
        // The host name is not resolved, so a range cannot apply to it.
        if (range) continue;
        std::string_view name = entry;
        while (name.starts_with("*.")) name.remove_prefix(2);
        while (name.starts_with(".")) name.remove_prefix(1);
        while (name.ends_with(".")) name.remove_suffix(1);
        if (name.empty()) continue;
        std::string normal = lower_ascii(std::string(name));
        // Matches the name itself and names below it. For "b.example" the host "a.b.example" has a
        // dot at index 11 - 9 - 1 = 1 and passes; "ab.example" has 'a' at index 0 and does not.
        if (domain == normal || (domain.size() > normal.size() && domain.ends_with(normal) &&
                                 domain[domain.size() - normal.size() - 1] == '.'))
            return true;
    }
    return false;
}

namespace {

// The variables that may name the target's proxy, in the order read.
std::vector<std::string_view> proxy_variables(std::string_view target_text, const url::Url& target) {
    // A server on this computer is always reached directly: through a proxy it would be the proxy's
    // own loopback, and a tunnel to a plain-http target hands the proxy every header, keys included.
    if (agent_config::endpoint::is_loopback_url(target_text)) return {};
    // The lower-case spelling wins over the upper-case one, and the scheme's own variable over the
    // general one.
    if (target.scheme == "https") return {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    if (target.scheme == "http") return {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    return {};
}

}  // namespace

Result<http::Client> agent_builder(std::string_view target_text) {
    auto target = url::parse(target_text);
    if (!target) return fail("The request address is not a valid URL.");
    http::Client client;

    std::string_view source;
    std::optional<std::string> address;
    for (auto var : proxy_variables(target_text, *target)) {
        // A blank variable counts as unset, so the next one is tried.
        if ((address = variable(var))) {
            source = var;
            break;
        }
    }
    if (address && target->has_host()) {
        auto list = variable("no_proxy");
        if (!list) list = variable("NO_PROXY");
        // The list is read only when a proxy is in play, so a bad range fails no direct request.
        if (list && TRY(bypasses(*list, *target))) address.reset();
    } else {
        address.reset();
    }
    // Parsed after the bypass check, so a faulty proxy address does not stop a target that
    // bypasses it.
    if (address) client.proxy = TRY(proxy_from(source, *address));

    if (auto file = variable(EXTRA_CERTS)) {
        auto roots = tls_roots::with_pem_file(*file);
        if (!roots) {
            std::string message(EXTRA_CERTS);
            message.append(" (").append(*file).append(") ").append(roots.error());
            return fail(std::move(message));
        }
        client.roots = std::move(*roots);
    }
    return client;
}

}  // namespace http_transport
