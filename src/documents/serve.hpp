#pragma once
// The document frames and provider pages that share the plugin gateway's port, on the hosts "d-…"
// and "v-…" under ".localhost".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace documents::serve {

struct Response {
    std::string status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The response for a request to a document host; none for every other host. Document providers
// are not part of this build yet, so no host is answered.
std::optional<Response> serve(const std::optional<std::filesystem::path>& root, std::string_view gateway_url,
                              std::string_view method, std::string_view path,
                              const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body,
                              std::optional<std::string_view> host);

}  // namespace documents::serve
