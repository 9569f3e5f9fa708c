#pragma once
// The gateway's steps for the built-in file tools: whether a caller may use them, the calling
// terminal's scope, the callback that hands consent and approval requests to the page, the
// extension of "tools/list", "initialize" and "resources/read" for a caller with a scope, and the
// re-check after a listing or read.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "plugins/catalog/context.hpp"
#include "plugins/files/file_consent.hpp"
#include "plugins/files/file_runtime.hpp"
#include "plugins/files/files.hpp"
#include "plugins/gateway/gateway.hpp"

namespace plugins::gateway {

// A connected user-added client (registration given), or the agent found from the calling process
// alone when it runs in the caller's terminal and its own configuration holds the bridge entry.
bool file_client_allowed(const Gateway& gateway, const http::Request& request,
                         const std::optional<std::string>& terminal, std::optional<std::string_view> registration);

// The caller's file scope: none while file access is "off", the agents are not connected, or the
// runtime gives none.
file_runtime::ScopeRef file_scope_for(const Gateway& gateway, const http::Request& request,
                                      const std::optional<std::string>& terminal,
                                      std::optional<std::string_view> registration);

// Emits each request object to window "main": "app-window-open" with its "appWindow", else
// "plugin-file-permission" with the whole object; a failure is one line on standard error.
file_consent::Deliver page_deliverer(app::AppHandle app);

// Whether a "tools/call" names one of the built-in file or application tools, which answer it
// instead of the dispatch, whether or not the caller has a scope.
bool is_file_tool(std::string_view name);
// The built-in tool's answer, with the page deliverer of the gateway's application.
files::Outcome call_file_tool(const Gateway& gateway, const nlohmann::json& params,
                              const file_runtime::ScopeRef& scope);

// Adds the file and application tools, their guides and the files' resource entry to a dispatch
// result for a caller with a scope.
void extend_for_files(std::string_view method, nlohmann::json& result);

// A listing or read result stands only while the client is still allowed, the file tools are
// still offered and the agents still connected; otherwise the "scope-revoked" tool result.
void recheck_file_read(const Gateway& gateway, const http::Request& request, const std::optional<std::string>& terminal,
                       std::optional<std::string_view> registration, files::Outcome& outcome);

}  // namespace plugins::gateway
