#pragma once
// The loopback origins of plugin views: "http://p-{key}.localhost:{port}", the key the first 32
// hex digits of SHA-256(plugin id, 0x00, scope), the scope the terminal of the view-backed call (its
// call id when it has none). One plugin has one origin per terminal, and every origin moves with
// the gateway's port.

#include <string>
#include <string_view>

namespace plugins::scope {

// The text after the last ":" of the gateway URL (the whole URL when it has none).
std::string_view gateway_port(std::string_view gateway_url);

std::string view_origin(std::string_view gateway_url, std::string_view plugin_id, std::string_view origin_scope);

// Whether `origin` (trailing "/" ignored) is the gateway's own URL or has the shape of a view
// origin on the gateway's port; the key is not compared with any call's.
bool is_view_origin(std::string_view gateway_url, std::string_view origin);

}  // namespace plugins::scope
