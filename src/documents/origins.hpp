#pragma once
// The loopback origins of document frames ("http://d-{key}.localhost:{port}") and provider pages
// ("http://v-{key}.localhost:{port}") on the plugin gateway's port. The key comes from the
// installation's salt, the provider id and the project scope, so no two providers, nor one
// provider in two projects, share an origin or its storage. A table of at most 1024 keys, oldest
// dropped first, routes a request by its host alone.

#include <optional>
#include <string>
#include <string_view>

namespace documents::origins {

inline constexpr std::size_t MAX_ORIGINS = 1024;

enum class Kind : unsigned char { Frame, Provider };

struct HostKey {
    Kind kind;
    std::string key;
};

// Fixed once a run by the store's first resolution; empty until then.
void set_salt(const std::string& salt);
std::string key(std::string_view provider, std::string_view scope);

std::string view_origin(std::string_view gateway_url, const std::string& provider, std::string_view scope);
std::string frame_origin(std::string_view gateway_url, std::string_view key);
std::string provider_origin(std::string_view gateway_url, std::string_view key);
std::optional<std::string> provider_for(std::string_view key);
void forget_provider(std::string_view provider);
std::optional<HostKey> host_key(std::string_view gateway_url, std::string_view host);
bool is_document_origin(std::string_view gateway_url, std::string_view origin);

}  // namespace documents::origins
