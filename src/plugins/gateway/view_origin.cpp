/*
 * Builds the origin a plugin's view is served from and recognises origins of that shape. Both
 * directions share the prefix, key length and port rule, so a change to the format must be made in
 * both functions.
 */
#include "plugins/gateway/view_origin.hpp"

#include "support/encoding.hpp"

namespace plugins::scope {
namespace {

constexpr std::string_view VIEW_PREFIX = "http://p-";
constexpr std::size_t KEY_DIGITS = 32;

}  // namespace

std::string_view gateway_port(std::string_view gateway_url) {
    auto colon = gateway_url.rfind(':');
    return colon == std::string_view::npos ? gateway_url : gateway_url.substr(colon + 1);
}

std::string view_origin(std::string_view gateway_url, std::string_view plugin_id, std::string_view origin_scope) {
    std::string material(plugin_id);
    material.push_back('\0');  // keeps ("ab", "c") apart from ("a", "bc")
    material.append(origin_scope);
    std::string key = digest::sha256_hex(material).substr(0, KEY_DIGITS);
    std::string out(VIEW_PREFIX);
    out.append(key).append(".localhost:").append(gateway_port(gateway_url));
    return out;
}

bool is_view_origin(std::string_view gateway_url, std::string_view origin) {
    while (origin.ends_with('/')) origin.remove_suffix(1);
    if (origin == gateway_url) return true;
    std::string suffix = ".localhost:";
    suffix.append(gateway_port(gateway_url));
    // The exact length leaves room for the key alone: with port 4312 it is 9 + 32 + 15 = 56
    // characters. The digit loop below then accepts lower-case hex only.
    if (!origin.starts_with(VIEW_PREFIX) || !origin.ends_with(suffix) ||
        origin.size() != VIEW_PREFIX.size() + KEY_DIGITS + suffix.size())
        return false;
    for (char c : origin.substr(VIEW_PREFIX.size(), KEY_DIGITS))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace plugins::scope
