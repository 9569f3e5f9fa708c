#pragma once
// Document frames and provider pages on the plugin gateway's port. The gateway hands every request
// here first; a request for a document host ("d-{key}.localhost:{port}" or "v-…") is answered here,
// any other is declined. The frame host serves the frame page and its script; the provider host
// serves the two support scripts from memory and the approved provider's files, with a guard
// script put into every HTML page. Every problem is a bare 404; only GET is served.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace documents::serve {

inline constexpr std::size_t MAX_FILE_BYTES = 33554432;
// The origins under which the shell serves the application's own page.
inline constexpr std::string_view PAGE_ORIGINS = "app://localhost";

struct Response {
    std::string status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

std::optional<Response> serve(const std::optional<std::filesystem::path>& root, std::string_view gateway_url,
                              std::string_view method, std::string_view target, std::optional<std::string_view> host);

std::optional<std::string> request_path(std::string_view target);
std::optional<std::string> percent_decode(std::string_view text);
Response frame_file(std::string_view relative, std::string_view provider_origin);
Response provider_file(const std::filesystem::path& root, const std::string& provider, const std::string& relative);
std::string_view content_type(std::string_view path);
Response ok(std::string_view content_type, std::string body);
void only_in_frame(Response& response, std::string_view frame_origin);
// Where the guard goes into a page: after a leading doctype (a byte-order mark, white space and
// comments may come first), else at the very start, so it runs before any script of the page.
std::size_t guard_position(std::string_view html);

// The scripts served from memory.
std::string_view frame_html();
std::string_view frame_js();
std::string_view guard_js();
std::string_view document_sdk_js();

}  // namespace documents::serve
