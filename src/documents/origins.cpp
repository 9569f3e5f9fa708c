#include "documents/origins.hpp"

#include <string>

namespace documents::origins {

bool is_document_origin(std::string_view gateway_url, std::string_view origin) {
    while (origin.ends_with('/')) origin.remove_suffix(1);
    auto colon = gateway_url.rfind(':');
    std::string suffix = ".localhost:";
    suffix.append(colon == std::string_view::npos ? gateway_url : gateway_url.substr(colon + 1));
    constexpr std::size_t prefix = 9;  // "http://d-"
    if (!(origin.starts_with("http://d-") || origin.starts_with("http://v-")) || !origin.ends_with(suffix) ||
        origin.size() != prefix + 32 + suffix.size())
        return false;
    for (char c : origin.substr(prefix, 32))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace documents::origins
