#pragma once
// A blocking HTTP client over libcurl. Every setting is explicit: the proxy (libcurl never reads
// proxy variables: CURLOPT_PROXY is always set and CURLOPT_NOPROXY is ""), the trust anchors
// (never the system's certificate store; CURLOPT_CAINFO and CURLOPT_CAPATH are off), TLS 1.2 or
// later, and redirects, which are followed here rather than by libcurl so that each hop drops the
// Authorization header.
//
// One request, one connection: nothing is pooled between requests.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/tls_roots.hpp"

namespace http {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::string body;
};

struct Response {
    long status = 0;
    std::vector<Header> headers;  // of the last hop
    std::string body;
    bool complete = true;  // false when the exchange failed after the status line (a stalled body)
};

// What went wrong when no answer came; `describe` names it for the user.
enum class Failure {
    Dns,
    Connection,
    BadStatus,
    BadHeader,
    Network,
    MalformedProxy,
    ProxyConnect,
    ProxyUnauthorized,
    BadUrl,
    UnknownScheme,
    TooManyRedirects,
};
std::string_view describe(Failure failure);

struct Proxy {
    std::string url;       // "http://host:port"
    std::string username;  // passed as they are, never pasted into the URL
    std::string password;
};

struct Client {
    std::optional<Proxy> proxy;
    std::shared_ptr<const tls_roots::Store> roots = tls_roots::builtin();
    std::chrono::milliseconds timeout{0};  // the whole exchange; 0: none
    std::chrono::milliseconds connect_timeout{30000};
    unsigned max_redirects = 5;
    // Redirects to anything but "https://" are not followed (their 3xx answer is the answer): a 307
    // would re-send the body, and with it whatever secret it carries, to a plain-text address.
    bool https_redirects_only = false;
    // The body is cut at this many bytes (0: no limit); the cut answer counts as complete.
    std::size_t body_limit = 0;
    // Called with the final answer's headers and the body so far after each piece of it arrives;
    // true ends the read there, and the answer counts as complete. For streams a server may leave
    // open once it has said what the caller waits for.
    std::function<bool(const std::vector<Header>& headers, std::string_view body)> enough;

    // The answer (any status), or the failure. A failure while reading the body of an answer that
    // had arrived gives that answer with `complete` false.
    struct Outcome {
        std::optional<Response> response;
        Failure failure = Failure::Network;
        std::string detail;  // libcurl's message, for diagnostics
    };
    Outcome send(const Request& request) const;
};

// Whether libcurl accepts the text as a proxy address.
bool valid_proxy_url(const std::string& text);

}  // namespace http
