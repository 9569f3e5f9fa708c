#pragma once
// The agent tools quillmark_app_tools and quillmark_app_call: an installed application's own MCP
// tools, listed and run through its session for the calling terminal, after the user's consent.

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "plugins/apps/app_discovery.hpp"
#include "plugins/apps/app_mcp_io.hpp"
#include "plugins/apps/app_mcp_session.hpp"
#include "plugins/catalog/context.hpp"
#include "plugins/files/file_consent.hpp"
#include "plugins/files/file_runtime.hpp"
#include "plugins/files/file_scope.hpp"

namespace plugins::app_mcp_tools {

inline constexpr std::size_t MAX_PAGES = 20;

// The definitions of quillmark_app_tools and quillmark_app_call.
nlohmann::json tools();

// Every name but "quillmark_app_tools" is served as quillmark_app_call.
std::variant<nlohmann::json, context::RpcError> call(const nlohmann::json& params, const file_runtime::ScopeRef& scope,
                                                     const file_consent::Deliver& deliver);

// The application with its session for the scope's terminal, once the user allowed it.
file_scope::FileResult<std::pair<app_discovery::App, std::shared_ptr<app_mcp_session::Session>>> open(
    const std::string& app_id, const file_runtime::Scope& scope, const file_consent::Deliver& deliver);

// The tool failure a session failure is answered with.
file_scope::FileError failed(const app_mcp_io::Failure& failure);

}  // namespace plugins::app_mcp_tools
