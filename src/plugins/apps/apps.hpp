#pragma once
// The agent tools quillmark_list_apps and quillmark_app_script, the lookup of one installed
// application, and the consent an application needs before an agent may drive it.
//
// Every object built here is written with its keys in ascending byte order. Malformed arguments
// are JSON-RPC -32602 errors with the tool's fixed text; everything else is a tool result.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "plugins/apps/app_discovery.hpp"
#include "plugins/catalog/context.hpp"
#include "plugins/files/file_consent.hpp"
#include "plugins/files/file_runtime.hpp"
#include "plugins/files/file_scope.hpp"

namespace plugins::apps {

// The guide shared by three tool descriptions and the gateway's instructions.
inline constexpr std::string_view APPS_GUIDE =
    R"(Installed applications are driven through their own automation API; quillmark_list_apps lists them with their driver. Driver "com" (Windows: Excel, Word, PowerPoint, Outlook and any other registered app): use quillmark_app_script with a Windows PowerShell script where $app is the application's COM object (the running instance, or a new one; $started tells which). Use the application's official object model (for example $app.Workbooks.Open(path), $ws.Shapes.AddChart2(...)), save explicitly, and write results with Write-Output. Set $app.Visible = $true to let the user watch. Driver "osa" (macOS: any application with a scripting dictionary): use quillmark_app_script with JavaScript for Automation where app is the application (Application(bundle id)), started tells whether it was not running, and print(...) writes output; use the application's own dictionary (for example app.documents[0].save()). Driver "mcp" (applications with their own MCP server, such as the Loomward apps): list its tools with quillmark_app_tools, then run them with quillmark_app_call. Each application asks the user once. Requests run up to timeoutSeconds (default 120, at most 240). A request that cannot finish stops early with a reason in "stopped": app-dialog (the application waits for an answer in a dialog; its text is in "message"; tell the user, never assume it was dismissed), app-busy (an earlier request is still running in it), timed-out or cancelled. Office PDF export may require an installed printer such as Microsoft Print to PDF; never install or enable one without the user's permission.)";

inline constexpr std::size_t MAX_SCRIPT_BYTES = 65'536;
inline constexpr std::size_t EXCERPT_CHARACTERS = 4'000;

// The definitions of quillmark_list_apps and quillmark_app_script.
nlohmann::json tools();

// Every name but "quillmark_list_apps" is served as quillmark_app_script.
std::variant<nlohmann::json, context::RpcError> call(const nlohmann::json& params, const file_runtime::ScopeRef& scope,
                                                     const file_consent::Deliver& deliver);

// "not-authorized": no scope, so no terminal with a project folder to act in.
file_scope::FileError unavailable();

// The registry's application with exactly this id, else "unknown-app".
file_scope::FileResult<app_discovery::App> installed(const std::string& id);

// The consent subject's key: a detected catalog application unchanged is its id; any other is
// the id, "#" and 12 hex digits of SHA-256 over progId, NUL and the executable as written (paths
// here are case-sensitive: consent for one program never covers another).
std::string key(const app_discovery::App& app);

// The script as the consent dialog shows it: at most 4,000 characters, then "\n…" when cut.
std::string excerpt(std::string_view script);

// Asks the user (through the file tools' consent flow) to let agents in this terminal drive the
// application, then checks the scope still stands.
file_scope::FileResult<void> authorize(const app_discovery::App& app, const file_runtime::Scope& scope,
                                       const std::optional<std::string>& script, const file_consent::Deliver& deliver);

}  // namespace plugins::apps
