/*
 * Answers the JSON-RPC methods of an MCP server that presents the enabled plugins as a single one.
 * dispatch picks the handler by method name; list_tools puts the plugin's id and an underscore
 * before each tool name, and call_tool takes that prefix off again to find the owner and forward
 * the call. No state is kept here: the plugin list comes in with the request. A request that is
 * wrong in itself yields an RpcError, while a failure of the plugin's server during a tool call
 * becomes an ordinary result marked isError.
 */
#include "plugins/mcp.hpp"

#include <chrono>
#include <cstdio>

#include "plugins/catalog.hpp"
#include "plugins/upstream.hpp"

namespace plugins::mcp {
namespace {

using nlohmann::json;

constexpr auto TOOL_CALL_TIMEOUT = std::chrono::seconds(120);

// Null for a missing key and for a value that is not an object, so lookups can be chained. The
// pointer leads into the given object and is good only while that object lives unchanged. A key
// that holds JSON null still gives a non-null pointer.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string text_or_empty(const json* value) { return value && value->is_string() ? value->get<std::string>() : ""; }

// -32602 is JSON-RPC's code for invalid params.
context::RpcError invalid(std::string message) { return context::RpcError{-32602, std::move(message)}; }

std::vector<const catalog::PluginSpec*> entries_of(const std::vector<EnabledPlugin>& plugins) {
    std::vector<const catalog::PluginSpec*> out;
    out.reserve(plugins.size());
    for (const auto& p : plugins) out.push_back(p.entry);
    return out;
}

json initialize(const json& params, const std::vector<EnabledPlugin>& plugins) {
    std::string version(DEFAULT_PROTOCOL);
    // The client's version is echoed only if PROTOCOLS lists it; an unknown, missing or non-string
    // one leaves DEFAULT_PROTOCOL.
    if (const json* asked = member(params, "protocolVersion"); asked && asked->is_string())
        for (auto known : PROTOCOLS)
            if (asked->get_ref<const std::string&>() == known) version = known;

    auto entries = entries_of(plugins);
    std::string instructions = context::instructions(entries);
    for (const auto& p : plugins) {
        if (auto own = p.upstream->instructions())
            instructions += "\n\n" + p.entry->name + " (tools prefixed `" + p.entry->id + "_`): " + *own;
    }
    return json{{"capabilities", {{"resources", json::object()}, {"tools", {{"listChanged", true}}}}},
                {"instructions", instructions},
                {"protocolVersion", version},
                {"serverInfo", {{"name", "quillmark"}, {"title", "Quillmark plugins"}, {"version", "0.4.2"}}}};
}

json list_tools(const std::vector<EnabledPlugin>& plugins) {
    json tools = json::array();
    for (const auto& p : plugins) {
        auto listed = p.upstream->tools();
        // One plugin's failure costs only its own tools: it is logged and the loop goes on to the
        // next plugin.
        if (!listed) {
            std::fprintf(stderr, "[plugins] %s: %s\n", p.entry->id.c_str(), listed.error().c_str());
            continue;
        }
        if (!listed->is_array()) continue;
        for (const auto& tool : *listed) {
            if (!visible_to(tool, "model")) continue;
            std::string text = text_or_empty(member(tool, "description"));
            if (view_uri(tool)) text = "Opens an interactive panel beside this terminal in Quillmark. " + text;
            // With id "draw" and tool "open" the agent sees "draw_open", the form that call_tool
            // splits again.
            json entry = {
                {"name", p.entry->id + "_" + text_or_empty(member(tool, "name"))},
                {"description",
                 "Quillmark " + p.entry->name + " (" + p.entry->id + "): " + p.entry->description + " " + text},
                {"inputSchema", member(tool, "inputSchema") ? *member(tool, "inputSchema") : json(nullptr)},
            };
            // Copied only when present and not null. Members not named here, _meta among them, do
            // not reach the agent.
            for (const char* optional : {"title", "annotations", "outputSchema"})
                if (const json* value = member(tool, optional); value && !value->is_null()) entry[optional] = *value;
            tools.push_back(std::move(entry));
        }
    }
    return json{{"tools", std::move(tools)}};
}

Outcome call_tool(const json& params, const std::vector<EnabledPlugin>& plugins) {
    const json* name_value = member(params, "name");
    if (!name_value || !name_value->is_string()) return invalid("Missing tool name");
    const std::string name = name_value->get<std::string>();

    const EnabledPlugin* owner = nullptr;
    for (const auto& p : plugins) {
        const std::string& id = p.entry->id;
        // The length test comes first so that name[id.size()] is in range. The underscore must
        // follow directly: id "draw" owns "draw_open" but not "drawing_open". The first plugin
        // that fits wins.
        if (id.size() < name.size() && name.starts_with(id) && name[id.size()] == '_') {
            owner = &p;
            break;
        }
    }
    if (!owner) return invalid(name + " is not an enabled Quillmark plugin tool");
    // The extra 1 drops the underscore: "draw_open" with a 4-character id leaves "open".
    const std::string own_name = name.substr(owner->entry->id.size() + 1);

    auto tool = owner->upstream->tool(own_name);
    if (!tool) return invalid(tool.error());
    // list_tools hides such tools, but an agent can still name one, so the check is repeated here.
    if (!visible_to(*tool, "model")) return invalid(name + " is only available to the plugin view");

    // Only the arguments and the plugin's own tool name go upstream: nothing else of the agent's
    // params (its _meta, for one) reaches the plugin.
    const json* arguments = member(params, "arguments");
    json upstream_params = {{"arguments", arguments ? *arguments : json(nullptr)}, {"name", own_name}};
    // A failure of the plugin's server is the tool's failure, not the request's.
    return tool_error(owner->upstream->request("tools/call", upstream_params, TOOL_CALL_TIMEOUT));
}

}  // namespace

// Passes a success through and wraps an error's text as tool output, so the agent reads it as the
// tool's answer and not as a protocol error.
json tool_error(Result<json> outcome) {
    if (outcome) return std::move(*outcome);
    return json{{"content", json::array({json{{"text", outcome.error()}, {"type", "text"}}})}, {"isError", true}};
}

bool visible_to(const json& tool, std::string_view audience) {
    const json* meta = member(tool, "_meta");
    const json* ui = meta ? member(*meta, "ui") : nullptr;
    const json* visibility = ui ? member(*ui, "visibility") : nullptr;
    // Without the array a tool is open to any audience, while an empty array hides it from all of
    // them.
    if (!visibility || !visibility->is_array()) return true;
    for (const auto& who : *visibility)
        if (who.is_string() && who.get_ref<const std::string&>() == audience) return true;
    return false;
}

std::optional<std::string> view_uri(const json& tool) {
    const json* meta = member(tool, "_meta");
    if (!meta) return std::nullopt;
    const json* ui = member(*meta, "ui");
    const json* uri = ui ? member(*ui, "resourceUri") : nullptr;
    // The nested _meta.ui.resourceUri takes precedence; the flat key is the fallback, also when
    // the nested value is not a string.
    if (!uri || !uri->is_string()) uri = member(*meta, "ui/resourceUri");
    if (!uri || !uri->is_string()) return std::nullopt;
    const auto& text = uri->get_ref<const std::string&>();
    if (!text.starts_with("ui://")) return std::nullopt;
    return text;
}

Outcome dispatch(std::string_view method, const json& params, const callers::Caller&,
                 const std::vector<EnabledPlugin>& plugins) {
    if (method == "ping") return json::object();
    if (method == "initialize") return initialize(params, plugins);
    if (method == "tools/list") return list_tools(plugins);
    if (method == "tools/call") return call_tool(params, plugins);
    if (method == "prompts/list") return json{{"prompts", json::array()}};
    if (method == "resources/list") return context::list_resources();
    if (method == "resources/read") {
        auto entries = entries_of(plugins);
        auto read = context::read_resource(params, entries);
        if (auto* error = std::get_if<context::RpcError>(&read)) return *error;
        return std::get<json>(std::move(read));
    }
    // -32601 is JSON-RPC's code for an unknown method; names are matched exactly, case included.
    return context::RpcError{-32601, "Method not found: " + std::string(method)};
}

}  // namespace plugins::mcp
