#pragma once
// The loopback origins of document frames ("d-") and provider pages ("v-"), which share the plugin
// gateway's port. Pure.

#include <string_view>

namespace documents::origins {

// Whether `origin` (trailing "/" removed) is "http://d-" or "http://v-", 32 lower-case hex digits
// and ".localhost:" with the gateway's port; the key is not compared with installed providers.
bool is_document_origin(std::string_view gateway_url, std::string_view origin);

}  // namespace documents::origins
