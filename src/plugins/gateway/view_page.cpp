/*
 * Serves the HTML page of a view-backed call together with the policy that confines it. serve
 * finds the call, checks the Host header against the call's origin, obtains the view resource,
 * restores the canvas and sends everything in pieces. The policy is built from the resource's own
 * `_meta.ui`, whose domain lists pass through accepted_source before they enter the header. A
 * resource parked by view_requests::prepare_reload takes precedence over the upstream's view, but
 * for one load only.
 */
#include "plugins/gateway/view_page.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/catalog/catalog.hpp"
#include "plugins/gateway/calls.hpp"
#include "plugins/gateway/canvas.hpp"
#include "plugins/gateway/gateway.hpp"
#include "plugins/gateway/mcp.hpp"
#include "plugins/gateway/view_origin.hpp"
#include "plugins/sign_in/upstream.hpp"
#include "support/json.hpp"

namespace plugins::mcp {
namespace {

using nlohmann::json;

constexpr std::size_t SOURCE_LIMIT = 256;

bool letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool accepted_source(std::string_view s) {
    if (s == "blob:" || s == "data:") return true;
    std::string_view rest;
    if (s.starts_with("https://"))
        rest = s.substr(8);
    else if (s.starts_with("wss://"))
        rest = s.substr(6);
    else
        return false;
    if (s.size() > SOURCE_LIMIT) return false;
    // Cuts off port and path, so the label checks below see the host alone.
    std::string_view host = rest.substr(0, rest.find_first_of(":/"));
    if (host.starts_with("*.")) host.remove_prefix(2);
    if (host.find('.') == std::string_view::npos) return false;
    for (std::size_t start = 0;;) {
        const auto dot = host.find('.', start);
        const auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Catches doubled, leading and trailing dots, such as "a..com" or "example.com.".
        if (label.empty()) return false;
        for (char c : label)
            if (!letter_or_digit(c) && c != '-') return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // The loop above covered only the host; this one covers port and path as well, which rules out
    // "?", "@", "%", ";" and whitespace anywhere in the source.
    for (char c : rest)
        if (!letter_or_digit(c) && std::string_view("-.:*/_").find(c) == std::string_view::npos) return false;
    return true;
}

}  // namespace

// A refused item is dropped and the others stay; a missing or mistyped `csp` or list gives the
// empty string.
std::string sources(const json& ui, const char* key) {
    const auto csp = ui.is_object() ? ui.find("csp") : ui.end();
    if (csp == ui.end() || !csp->is_object()) return "";
    const auto list = csp->find(key);
    if (list == csp->end() || !list->is_array()) return "";
    std::string out;
    for (const auto& item : *list) {
        if (!item.is_string() || !accepted_source(item.get_ref<const std::string&>())) continue;
        if (!out.empty()) out += ' ';
        out += item.get_ref<const std::string&>();
    }
    return out;
}

std::string content_security_policy(const json& ui) {
    // `resourceDomains` widens scripts, styles, images, fonts, media and workers alike, whereas
    // the other three lists each feed one directive.
    const std::string r = sources(ui, "resourceDomains"), c = sources(ui, "connectDomains"),
                      f = sources(ui, "frameDomains"), b = sources(ui, "baseUriDomains");
    // An empty list leaves a fetch directive with its fixed sources. Frames and base differ:
    // without sources they fall back to 'none' and 'self', and given sources replace that fallback
    // instead of adding to it, since 'none' counts only when it stands alone.
    const std::string directives[] = {
        "default-src 'none'",
        "script-src 'self' 'unsafe-inline' 'unsafe-eval' blob: data: " + r,
        "style-src 'self' 'unsafe-inline' blob: data: " + r,
        "img-src 'self' data: blob: " + r,
        "font-src 'self' data: blob: " + r,
        "media-src 'self' data: blob: " + r,
        "connect-src blob: data: " + c,
        "worker-src 'self' blob: " + r,
        f.empty() ? "frame-src 'none'" : "frame-src " + f,
        b.empty() ? "base-uri 'self'" : "base-uri " + b,
        "object-src 'none'",
        "form-action 'none'",
    };
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}

}  // namespace plugins::mcp

namespace plugins::view_page {
namespace {

using nlohmann::json;

// Hands the page right-clicks that the view's own page left alone; only the coordinates cross.
constexpr std::string_view VIEW_SCRIPT =
    "addEventListener(\"contextmenu\",(event)=>{if(event.defaultPrevented)return;event.preventDefault();"
    "parent.postMessage({jsonrpc:\"2.0\",method:\"quillmark/context-menu\",params:{x:event.clientX,y:event."
    "clientY}},\"*\");});";

constexpr std::string_view NOT_FOUND = "404 Not Found";

// Gives the resource to serve, or null when there is none. A call without a terminal has no
// upstream to ask, so only a parked resource can serve it.
std::shared_ptr<const json> resource_for(gateway::Gateway& gateway, calls::Call& call, const std::string& uri) {
    {
        std::lock_guard lock(call.reload_mutex);
        // Taking the resource out under the lock means that of two loads at once only one gets it;
        // the other goes on to the upstream. The lock ends with this block and is not held while
        // the upstream is asked.
        if (call.reload) return std::exchange(call.reload, nullptr);
    }
    const auto* entry = catalog::find(call.plugin);
    if (!call.terminal || !entry) return nullptr;
    auto view = gateway.upstreams.get(*entry, *call.terminal)->view(uri);
    return view ? std::move(*view) : nullptr;
}

}  // namespace

void serve(gateway::Gateway& gateway, const http::Request& request, int fd) {
    const std::string id = request.path.substr(PREFIX.size());
    auto call = calls::get(id);
    if (!call) return http::respond(fd, NOT_FOUND);
    // Must match the origin the view was opened under: the scope is the terminal, or the call id
    // for a call without one.
    const std::string origin = scope::view_origin(gateway.url, call->plugin, call->terminal.value_or(id));
    const auto host = request.header("host");
    if (!host || *host != std::string_view(origin).substr(std::string_view("http://").size()))
        return http::respond(fd, NOT_FOUND);
    const auto uri = mcp::view_uri(call->tool);
    if (!uri) return http::respond(fd, NOT_FOUND);
    // Comes after the Host check on purpose, because it may use up the parked reload; a request on
    // the wrong host must not consume it.
    const auto resource = resource_for(gateway, *call, *uri);
    if (!resource) return http::respond(fd, NOT_FOUND);
    const auto* entry = catalog::find(call->plugin);
    if (!entry) return http::respond(fd, NOT_FOUND);

    const json* meta = ::json::member(*resource, "_meta");
    const json* ui = meta ? ::json::member(*meta, "ui") : nullptr;
    const std::string policy = mcp::content_security_policy(ui ? *ui : json(nullptr));
    const json* text = ::json::member(*resource, "text");
    // A view into the resource's string, valid while `resource` is held. Without a text the page
    // consists of the restored pieces and the tail.
    const std::string_view html = text && text->is_string() ? text->get_ref<const std::string&>() : std::string_view();
    auto restore = canvas::restore_html(*call, html);
    if (!restore)
        return http::respond(fd, "409 Conflict", {{"Content-Type", "text/plain; charset=utf-8"}}, restore.error());

    // Sent as pieces: the view's HTML and a restored canvas are shared, and loads at once must not
    // each copy megabytes of them into a page of their own.
    std::string tail = "<script data-quillmark>";
    tail.append(VIEW_SCRIPT).append("</script>");
    if (!entry->view_css.empty()) tail.append("<style data-quillmark>").append(entry->view_css).append("</style>");
    // The page only borrows its parts, so `resource`, `restore` and `tail` must outlive the
    // respond call, and `tail` must be complete before it is added.
    std::vector<std::string_view> page;
    page.reserve(restore->pieces.size() + 2);
    page.push_back(html);
    page.insert(page.end(), restore->pieces.begin(), restore->pieces.end());
    page.push_back(tail);
    http::respond(fd, "200 OK",
                  {{"Content-Type", "text/html; charset=utf-8"},
                   {"Content-Security-Policy", policy},
                   {"Cache-Control", "no-store"},
                   {"Referrer-Policy", "no-referrer"}},
                  page);
}

}  // namespace plugins::view_page
