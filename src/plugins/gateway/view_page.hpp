#pragma once
// The gateway's view page route, GET "/view/{call id}": the view of a view-backed call, served on
// the call's own view host with the view's content security policy, the canvas restored into it
// and a small script that hands context-menu clicks to the page. View pages carry no secret: the
// Host header equal to the call's view origin byte for byte is their only guard, and every other
// failure is a bare 404 (a failed canvas restore: 409 with its text).

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "plugins/sign_in/http.hpp"

namespace plugins::gateway {
struct Gateway;
}

namespace plugins::mcp {

// The accepted sources of `ui.csp[key]`, joined with single spaces: "blob:", "data:", and
// https/wss sources on a dotted host of letters, digits and "-", at most 256 bytes, with nothing
// that could end a directive (";", ",", space, quotes).
std::string sources(const nlohmann::json& ui, const char* key);

// The view page's policy from the view resource's `_meta.ui` (null when absent).
std::string content_security_policy(const nlohmann::json& ui);

}  // namespace plugins::mcp

namespace plugins::view_page {

inline constexpr std::string_view PREFIX = "/view/";

void serve(gateway::Gateway& gateway, const http::Request& request, int fd);

}  // namespace plugins::view_page
