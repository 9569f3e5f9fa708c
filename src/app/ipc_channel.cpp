#include "app/ipc_channel.hpp"

#include <glib.h>

#include "app/command_handler.hpp"

namespace ipc_channel {

std::optional<std::string> refusal(std::string_view method, std::optional<std::string_view> origin) {
    if (method != "POST") return "Commands must be sent with POST";
    if (!origin) return "Commands need an Origin header";
    if (*origin != app::APP_ORIGIN) return "Commands are accepted from the application page only";
    return std::nullopt;
}

std::optional<std::string> command_name(std::string_view path) {
    if (!path.starts_with('/') || path.size() < 2) return std::nullopt;
    std::string encoded(path.substr(1));
    // "/" stays a separator, so a decoded name never holds one.
    char* decoded = g_uri_unescape_string(encoded.c_str(), "/");
    if (!decoded) return std::nullopt;
    std::string name(decoded);
    g_free(decoded);
    if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
    return name;
}

}  // namespace ipc_channel
