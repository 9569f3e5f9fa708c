/*
 * Turns one agent request into traffic on an application's own MCP session. `call` decodes the
 * arguments and picks the tool by name; `open` then finds the application, asks for consent and
 * fetches the session, in that order. Listing gathers pages of tools/list, while a call sends
 * tools/call with what is left of its time budget. Arguments of the wrong shape come back as RPC
 * errors; session failures pass through `failed` and become tool results, so the agent can read
 * their code.
 */
#include "plugins/apps/app_mcp_tools.hpp"

#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "plugins/apps/app_mcp_sessions.hpp"
#include "plugins/apps/app_watch.hpp"
#include "plugins/apps/apps.hpp"
#include "plugins/files/files.hpp"

namespace plugins::app_mcp_tools {
namespace {

using app_mcp_io::Failure;
using app_mcp_io::Seconds;
using file_scope::FileError;
using file_scope::FileResult;
using nlohmann::json;

constexpr Seconds PAGE_LIMIT{30};
constexpr std::string_view SCRIPT_DRIVER = "none";

struct Arguments {
    std::string app;
    std::optional<std::string> tool;
    // Stays an empty object when the caller gives none, so tools/call still carries an object.
    json arguments = json::object();
    std::optional<std::uint64_t> timeout;
};

// Takes the fields by name or by position: {"app": "a"} and ["a", "t", {}, 60] both decode. A null
// counts as absent for the optional fields, but `app` is not passed through `given`, so a null
// there is refused as not a string.
std::optional<Arguments> decode(const json& value) {
    static constexpr std::array<std::string_view, 4> KEYS = {"app", "tool", "arguments", "timeoutSeconds"};
    auto fields = app_watch::fields(value, KEYS, 1);
    if (!fields) return std::nullopt;
    const json* app = (*fields)[0];
    const json* tool = app_watch::given((*fields)[1]);
    const json* arguments = app_watch::given((*fields)[2]);
    Arguments out;
    if (!app || !app->is_string() || (tool && !tool->is_string()) || (arguments && !arguments->is_object()) ||
        !app_watch::timeout_field((*fields)[3], out.timeout))
        return std::nullopt;
    out.app = app->get<std::string>();
    if (tool) out.tool = tool->get<std::string>();
    if (arguments) out.arguments = *arguments;
    return out;
}

template <typename T>
const Failure* failure_of(const app_mcp_io::Outcome<T>& outcome) {
    return std::get_if<Failure>(&outcome);
}

// Every page of the application's tools/list, up to MAX_PAGES requests.
FileResult<json> list_tools(app_mcp_session::Session& session) {
    json tools = json::array();
    std::optional<std::string> cursor;
    // Each page has its own 30 s, so a listing can take up to 600 s (20 pages). A server that
    // keeps sending a cursor is cut off there, and the tools gathered so far are returned as a
    // normal answer.
    for (std::size_t page = 0; page < MAX_PAGES; ++page) {
        json params = json::object();
        if (cursor) params["cursor"] = *cursor;
        auto answer = session.request("tools/list", params, PAGE_LIMIT);
        if (auto* failure = failure_of(answer)) return failed(*failure);
        const json& result = std::get<json>(answer);
        if (!result.is_object()) break;
        if (auto listed = result.find("tools"); listed != result.end() && listed->is_array())
            for (const auto& tool : *listed) tools.push_back(tool);
        auto next = result.find("nextCursor");
        // A missing or non-string cursor, null included, marks the last page.
        if (next == result.end() || !next->is_string()) break;
        cursor = next->get<std::string>();
    }
    return tools;
}

}  // namespace

json tools() {
    const json app = {{"type", "string"}, {"minLength", 1}, {"maxLength", 64}};
    const json annotations_read = {{"readOnlyHint", true}, {"destructiveHint", false}, {"openWorldHint", false}};
    const json annotations_write = {{"readOnlyHint", false}, {"destructiveHint", true}, {"openWorldHint", true}};
    return json::array({
        {{"name", "quillmark_app_tools"},
         {"description",
          "List the tools of an installed application that has its own MCP server (driver \"mcp\" in "
          "quillmark_list_apps). " +
              std::string(apps::APPS_GUIDE)},
         {"inputSchema",
          {{"type", "object"}, {"properties", {{"app", app}}}, {"additionalProperties", false}, {"required", {"app"}}}},
         {"annotations", annotations_read}},
        {{"name", "quillmark_app_call"},
         {"description",
          "Run one of an application's own MCP tools (names and arguments from quillmark_app_tools) in this "
          "terminal's project folder. The application's window is shown beside the terminal when it is open. A "
          "failure says why in its code: timed-out, cancelled, app-unavailable (its server could not start), "
          "app-stopped (its server ended; the next call starts it again) or app-failed (the application's own "
          "error)."},
         {"inputSchema",
          {{"type", "object"},
           {"properties",
            {{"app", app},
             {"tool", {{"type", "string"}, {"minLength", 1}, {"maxLength", 128}}},
             {"arguments", {{"type", "object"}}},
             {"timeoutSeconds", app_watch::timeout_schema()}}},
           {"additionalProperties", false},
           {"required", {"app", "tool"}}}},
         {"annotations", annotations_write}},
    });
}

FileError failed(const Failure& failure) {
    switch (failure.kind) {
        case Failure::Kind::Stopped:
            return FileError::make("app-stopped",
                                   "The application's MCP server has stopped; the next request starts it again.");
        case Failure::Kind::TimedOut:
            // The limit is fractional and rounded down for the text: 42.7 reads as 42 s.
            return FileError::make(
                "timed-out", "The application did not answer within " +
                                 std::to_string(static_cast<std::uint64_t>(std::floor(failure.limit.count()))) +
                                 " s; the next request starts its server again (retry with a larger timeoutSeconds "
                                 "if the work is long).");
        case Failure::Kind::Cancelled: return FileError::make("cancelled", "The request was cancelled.");
        case Failure::Kind::Unavailable: return FileError::make("app-unavailable", failure.message);
        case Failure::Kind::Failed: break;
    }
    return FileError::make("app-failed", failure.message);
}

FileResult<std::pair<app_discovery::App, std::shared_ptr<app_mcp_session::Session>>> open(
    const std::string& app_id, const file_runtime::Scope& scope, const file_consent::Deliver& deliver) {
    auto found = apps::installed(app_id);
    if (!found) return found.error();
    auto app = std::move(*found);
    if (!app.mcp)
        return FileError::make("wrong-driver", app.name + " is driven with quillmark_app_script (its " +
                                                   std::string(SCRIPT_DRIVER) + " automation).");
    const app_mcp::McpServer server = *app.mcp;
    // Consent comes before the session, so a refused request does not start a server.
    if (auto allowed = apps::authorize(app, scope, std::nullopt, deliver); !allowed) return allowed.error();
    auto session = app_mcp_sessions::session(scope.session_id, app.id, server, scope.root_path);
    if (auto* failure = failure_of(session)) return failed(*failure);
    // The caller's reference keeps the session object alive even if the registry drops it
    // meanwhile; requests still waiting then end Stopped.
    return std::pair{std::move(app), std::get<std::shared_ptr<app_mcp_session::Session>>(std::move(session))};
}

std::variant<json, context::RpcError> call(const json& params, const file_runtime::ScopeRef& scope,
                                           const file_consent::Deliver& deliver) {
    // Stands in for missing arguments without a copy: `raw` is a reference, so `none` must outlive
    // it. Being null, it is refused by `decode`.
    const json none;
    const json& raw = params.is_object() && params.contains("arguments") ? params["arguments"] : none;
    auto arguments = decode(raw);
    if (!arguments) return context::RpcError{-32602, "Expected app, and for a call its tool and arguments."};
    if (!scope) return files::result(apps::unavailable());
    // `value` throws on anything but an object; other `params` have already been refused above,
    // since they leave `raw` null.
    if (params.value("name", json()) == "quillmark_app_tools") {
        auto opened = open(arguments->app, *scope, deliver);
        if (!opened) return files::result(opened.error());
        // The listing has no overall budget; a given tool, arguments or timeoutSeconds is checked
        // by `decode` and then ignored.
        auto listed = list_tools(*opened->second);
        if (!listed) return files::result(listed.error());
        return files::result(json{{"app", arguments->app}, {"tools", std::move(*listed)}});
    }
    // Checked before `open`, so a call without a tool neither asks for consent nor starts a
    // server.
    if (!arguments->tool) return context::RpcError{-32602, "Expected the tool to run."};
    // Starting the server and waiting for consent count against the budget.
    const auto started = app_watch::now();
    const auto budget = app_watch::budget(arguments->timeout);
    auto opened = open(arguments->app, *scope, deliver);
    if (!opened) return files::result(opened.error());
    const Seconds left = budget - (app_watch::now() - started);
    // With the default 120 s, 50 s spent on consent leaves 70 s. With 5 s and a 12 s start, `left`
    // is -7 s and the request still gets 1 s, so the total can run over the budget.
    const Seconds limit = left > Seconds(1) ? left : Seconds(1);
    auto answer =
        opened->second->request("tools/call", {{"name", *arguments->tool}, {"arguments", arguments->arguments}}, limit);
    if (auto* failure = failure_of(answer)) return files::result(failed(*failure));
    json value = std::get<json>(std::move(answer));
    // An object with a `content` array already has the shape of an MCP tool result and goes back
    // unchanged; anything else, such as null, is wrapped.
    if (value.is_object() && value.contains("content") && value["content"].is_array()) return value;
    return files::result(value);
}

}  // namespace plugins::app_mcp_tools
