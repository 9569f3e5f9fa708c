/*
 * Sends an HTTP request as a chain of hops, each on a fresh libcurl handle that is configured in
 * full, run to its end and freed before the next. During a transfer libcurl calls back into a Sink
 * on the hop's stack: header lines decide when a final answer has begun, and body pieces collect
 * there and may end the read early. Afterwards the curl code and the Sink together give an answer,
 * a classified failure or the next hop. Redirects edit a local copy of the request, so the
 * caller's stays untouched.
 */
#include "support/http.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "support/ascii.hpp"

namespace http {
namespace {

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// libcurl's global setup must come before its other calls; threads that arrive during the first
// run wait here until it is done.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// Trust exactly the given store: each connection's TLS context takes a reference to it.
CURLcode install_roots(CURL*, void* ssl_ctx, void* data) {
    X509_STORE* store = static_cast<const tls_roots::Store*>(data)->get();
    // SSL_CTX_set_cert_store takes over one reference and drops it with the context. Without this
    // extra one, the first connection to close would release the store the client still uses.
    X509_STORE_up_ref(store);
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}

// What one hop collects: the body and the headers of the final (non-1xx) answer.
struct Sink {
    const Client* client = nullptr;
    bool stopped = false;  // the body limit or `enough` ended the read on purpose
    std::string body;
    std::vector<Header> headers;
    long last_status = 0;
    // Set by the blank line after a status of 200 or more. send reads it as proof that an answer
    // arrived, so a later error costs only the rest of the body.
    bool headers_done = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    const std::size_t limit = sink->client->body_limit;
    // The body never grows past the limit, so the subtraction below cannot wrap. With a limit of
    // 10 and 8 bytes held, a piece of 5 adds 2 and stops; a piece of 2 fits exactly and reading
    // goes on.
    if (limit > 0 && sink->body.size() + n > limit) {
        sink->body.append(data, limit - sink->body.size());
        sink->stopped = true;
        return 0;  // anything but n makes libcurl stop reading
    }
    sink->body.append(data, n);
    if (sink->client->enough && sink->headers_done && sink->client->enough(sink->headers, sink->body)) {
        sink->stopped = true;
        return 0;
    }
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // Each status line opens a new block, so the headers of an interim 103 are dropped when
        // the 200 follows.
        sink->headers.clear();
        sink->headers_done = false;
        auto space = line.find(' ');
        sink->last_status =
            space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    } else if (line.empty()) {
        sink->headers_done = sink->last_status >= 200;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        sink->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return size * count;
}

Failure classify(CURLcode code, CURL* easy, bool proxied, std::string_view detail) {
    // Asked before the curl code, which does not tell how the proxy answered. A 407 means bad
    // credentials and a 502 a refused tunnel; 0 (no answer to CONNECT) and 200 go on to the
    // switch.
    if (proxied) {
        long connect_code = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
        if (connect_code == 407) return Failure::ProxyUnauthorized;
        if (connect_code != 0 && connect_code / 100 != 2) return Failure::ProxyConnect;
    }
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST: return Failure::Dns;
        case CURLE_COULDNT_RESOLVE_PROXY: return Failure::ProxyConnect;
        case CURLE_COULDNT_CONNECT: return proxied ? Failure::ProxyConnect : Failure::Connection;
        case CURLE_URL_MALFORMAT: return Failure::BadUrl;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // A garbled status line reads as an HTTP version libcurl refuses, or as HTTP/0.9.
            return detail.find("HTTP") != std::string_view::npos ? Failure::BadStatus : Failure::UnknownScheme;
        case CURLE_WEIRD_SERVER_REPLY:
            return detail.find("eader") != std::string_view::npos ? Failure::BadHeader : Failure::BadStatus;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR: return Failure::Connection;
        case CURLE_OPERATION_TIMEDOUT: {
            curl_off_t connected = 0;
            // Zero means the time ran out before any connection was made; otherwise the peer was
            // reached and then stalled.
            curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
            if (connected == 0) return proxied ? Failure::ProxyConnect : Failure::Connection;
            return Failure::Network;
        }
        default: return Failure::Network;
    }
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string_view describe(Failure failure) {
    switch (failure) {
        case Failure::Dns: return "Dns Failed";
        case Failure::Connection: return "Connection Failed";
        case Failure::BadStatus: return "Bad Status";
        case Failure::BadHeader: return "Bad Header";
        case Failure::Network: return "Network Error";
        case Failure::MalformedProxy: return "Malformed proxy";
        case Failure::ProxyConnect: return "Proxy failed to connect";
        case Failure::ProxyUnauthorized: return "Provided proxy credentials are incorrect";
        case Failure::BadUrl: return "Bad URL";
        case Failure::UnknownScheme: return "Unknown Scheme";
        case Failure::TooManyRedirects: return "Too Many Redirects";
    }
    return "Network Error";
}

// Checks syntax only, connecting to nothing. With no flags set the parser guesses no scheme, so
// text without one is refused.
bool valid_proxy_url(const std::string& text) {
    global_init();
    CURLU* handle = curl_url();
    bool ok = curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(handle);
    return ok;
}

Client::Outcome Client::send(const Request& original) const {
    global_init();
    Request request = original;
    for (unsigned hop = 0;; ++hop) {
        std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
        CURL* e = easy.get();
        Sink sink;
        sink.client = this;
        char detail[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        // The proxy is ours to decide: "" means none, and libcurl then reads no proxy variable.
        curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
        curl_easy_setopt(e, CURLOPT_NOPROXY, "");
        if (proxy) {
            // A tunnel for every target. Only TLS inside it hides the request: a plain-http request
            // crosses the tunnel as readable as without one, headers and keys included.
            curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
            // Otherwise the proxy's own "200" to CONNECT would pass through on_header and set
            // headers_done, and a TLS failure inside the tunnel would look like an answer whose
            // body broke off.
            curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
            if (!proxy->username.empty() || !proxy->password.empty()) {
                curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxy->username.c_str());
                curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
            }
        }
        curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, install_roots);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, roots.get());
        curl_easy_setopt(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
        if (timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(timeout.count()));
        // Zero does not mean unlimited here: libcurl then applies its default connect limit.
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(connect_timeout.count()));
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &sink);

        std::unique_ptr<curl_slist, ListFree> headers;
        auto add_header = [&](const std::string& line) {
            // Appending returns the head of the same list, so ownership is released first; a reset
            // while still holding it would free the list just extended.
            headers.reset(curl_slist_append(headers.release(), line.c_str()));
        };
        for (const auto& h : request.headers) add_header(h.name + ": " + h.value);
        // A name without a value removes the header libcurl may add to larger uploads, which makes
        // it wait for an interim 100 before sending the body.
        add_header("Expect:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
        if (request.method == "GET") {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else {
            // POSTFIELDS makes the request a POST, so a PUT with a body is a POST renamed below,
            // and a DELETE without one is a renamed GET. An empty POST still comes here to send a
            // length of 0.
            if (request.method == "POST" || !request.body.empty()) {
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
                // libcurl keeps this pointer without copying, so the body must not change until
                // the transfer ends. The size set above lets it contain zero bytes.
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
            }
            if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }

        CURLcode code = curl_easy_perform(e);
        // A short return from on_body surfaces as a write error; `stopped` marks it as deliberate.
        // Whenever a response is returned, the failure beside it carries no meaning.
        if (code == CURLE_WRITE_ERROR && sink.stopped)
            return {Response{sink.last_status, std::move(sink.headers), std::move(sink.body), true}, {}, {}};
        if (code != CURLE_OK) {
            if (sink.headers_done) {
                // The answer arrived; only its body broke off.
                return {Response{sink.last_status, std::move(sink.headers), std::move(sink.body), false}, {}, detail};
            }
            return {std::nullopt, classify(code, e, proxy.has_value(), detail),
                    detail[0] ? detail : curl_easy_strerror(code)};
        }
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        // libcurl resolves a relative Location such as "/b" against the current URL, and gives
        // null when there is none.
        curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
        if (!is_redirect(status) || !location || max_redirects == 0 ||
            (https_redirects_only && !std::string_view(location).starts_with("https://")))
            return {Response{status, std::move(sink.headers), std::move(sink.body), true}, {}, {}};
        // With max_redirects at 5, hops 0 to 5 are sent, six requests in all, and a redirect from
        // the last one fails.
        if (hop >= max_redirects) return {std::nullopt, Failure::TooManyRedirects, "too many redirects"};
        // Credentials never follow a redirect, wherever it leads.
        std::erase_if(request.headers, [](const Header& h) { return ascii::iequals(h.name, "Authorization"); });
        // A 303 turns whatever method was used into GET, while 301 and 302 do so only for POST.
        // Otherwise method and body are sent again, as 307 and 308 require.
        if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
            request.method = "GET";
            request.body.clear();
            std::erase_if(request.headers, [](const Header& h) { return ascii::iequals(h.name, "Content-Type"); });
        }
        // Copied now, because the string belongs to the handle, which is freed as this iteration
        // ends.
        request.url = location;
    }
}

}  // namespace http
