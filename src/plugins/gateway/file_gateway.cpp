/*
 * Connects the gateway's request handling to the built-in file and application tools. A request
 * first gets a scope from the settings and its caller; a tool call is then routed by name to one
 * of three modules, each given a callback that brings approval requests to the page. Results of
 * the plugin dispatch are extended in place, and a result already obtained can still be replaced
 * when access ended while the tool ran.
 */
#include "plugins/gateway/file_gateway.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/events/emit_safe.hpp"
#include "plugins/apps/app_mcp_tools.hpp"
#include "plugins/apps/apps.hpp"
#include "plugins/catalog/bridge.hpp"
#include "plugins/catalog/plugin_settings.hpp"
#include "plugins/files/files.hpp"
#include "plugins/gateway/caller_identity.hpp"
#include "plugins/gateway/file_clients.hpp"

namespace plugins::gateway {

using nlohmann::json;

bool file_client_allowed(const Gateway& gateway, const http::Request& request,
                         const std::optional<std::string>& terminal, std::optional<std::string_view> registration) {
    std::optional<std::string> client;
    if (registration && !registration->empty()) client = std::string(*registration);
    std::optional<std::string> agent;
    // The process lookup runs only without a registration, and its agent counts only if the
    // terminal it finds is the caller's or it finds none. A process resolved to terminal "b" while
    // the request speaks for "a" leaves the agent empty, which `allowed` refuses.
    if (!client && terminal) {
        auto found = terminal::resolve(std::nullopt, request.header("x-quillmark-pid"));
        if (!found.terminal || found.terminal == terminal) agent = found.agent;
    }
    return file_clients::allowed(gateway.dir, bridge::home_dir(), bridge::env, bridge::bridge_path(gateway.dir), client,
                                 agent);
}

file_runtime::ScopeRef file_scope_for(const Gateway& gateway, const http::Request& request,
                                      const std::optional<std::string>& terminal,
                                      std::optional<std::string_view> registration) {
    // The settings come first, so with files off no client list, process or agent configuration is
    // looked at.
    if (catalog::files_access(gateway.dir) == "off" || !catalog::agents_connected(gateway.dir)) return nullptr;
    return files::eligible(terminal, file_client_allowed(gateway, request, terminal, registration));
}

file_consent::Deliver page_deliverer(app::AppHandle app) {
    // The handle is captured by value, because the callback is called after this function has
    // returned.
    return [app](const json& request) {
        auto emitted = request.contains("appWindow")
                           ? emit_safe::emit_to_main(app, "app-window-open", request["appWindow"])
                           : emit_safe::emit_to_main(app, "plugin-file-permission", request);
        if (!emitted)
            std::fprintf(stderr, "[plugins] File approval could not be delivered: %s\n", emitted.error().c_str());
    };
}

bool is_file_tool(std::string_view name) {
    return files::is_file_tool(name) || name == "quillmark_list_apps" || name == "quillmark_app_script" ||
           name == "quillmark_app_tools" || name == "quillmark_app_call";
}

files::Outcome call_file_tool(const Gateway& gateway, const json& params, const file_runtime::ScopeRef& scope) {
    const auto name = params.value("name", std::string());
    // The application modules answer with JSON or an RPC error, while `files::Outcome` can also
    // hold a result already written as text, so their answers are moved into the wider variant.
    auto widen = [](std::variant<json, context::RpcError> outcome) -> files::Outcome {
        if (auto* error = std::get_if<context::RpcError>(&outcome)) return std::move(*error);
        return std::get<json>(std::move(outcome));
    };
    if (name == "quillmark_list_apps" || name == "quillmark_app_script")
        return widen(apps::call(params, scope, page_deliverer(gateway.app)));
    if (name == "quillmark_app_tools" || name == "quillmark_app_call")
        return widen(app_mcp_tools::call(params, scope, page_deliverer(gateway.app)));
    // Any remaining name lands here, so callers test `is_file_tool` first.
    return files::call(params, scope, page_deliverer(gateway.app));
}

void extend_for_files(std::string_view method, json& result) {
    if (!result.is_object()) return;
    if (method == "tools/list") {
        auto tools = result.find("tools");
        if (tools == result.end() || !tools->is_array()) return;
        for (auto& tool : files::tools()) tools->push_back(std::move(tool));
        for (auto& tool : apps::tools()) tools->push_back(std::move(tool));
        for (auto& tool : app_mcp_tools::tools()) tools->push_back(std::move(tool));
    } else if (method == "initialize") {
        auto earlier = result.find("instructions");
        std::string text = earlier != result.end() && earlier->is_string() ? earlier->get<std::string>() : "";
        result["instructions"] =
            text + "\n\n" + std::string(files::FILES_GUIDE) + "\n\n" + std::string(apps::APPS_GUIDE);
    } else if (method == "resources/read") {
        auto contents = result.find("contents");
        if (contents == result.end() || !contents->is_array()) return;
        for (auto& item : *contents) {
            // `value` throws on anything but an object, hence the check before it. The JSON null
            // default lets a missing or non-string uri compare unequal instead of throwing.
            if (!item.is_object() || item.value("uri", json()) != "quillmark://plugins") continue;
            auto text = item.find("text");
            if (text == item.end() || !text->is_string()) continue;
            // The resource's text is itself JSON: it is parsed, extended and written back, and
            // text that is not a JSON object stays as it was.
            auto parsed = json::parse(text->get<std::string>(), nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object()) continue;
            json names = json::array();
            for (auto name : files::TOOL_NAMES) names.push_back(name);
            // The replace handler turns invalid UTF-8 into replacement characters, where the
            // default one would throw.
            parsed["files"] = {{"instructions", files::FILES_GUIDE}, {"tools", std::move(names)}};
            *text = parsed.dump(-1, ' ', false, json::error_handler_t::replace);
        }
    }
}

void recheck_file_read(const Gateway& gateway, const http::Request& request, const std::optional<std::string>& terminal,
                       std::optional<std::string_view> registration, files::Outcome& outcome) {
    if (std::holds_alternative<context::RpcError>(outcome)) return;
    if (file_client_allowed(gateway, request, terminal, registration) && catalog::files_offered(gateway.dir) &&
        catalog::agents_connected(gateway.dir))
        return;
    // Overwriting the outcome drops the names or content already read before the reply is built.
    outcome = files::result(
        file_scope::FileError::make("scope-revoked", "File access or the client connection was revoked."));
}

}  // namespace plugins::gateway
