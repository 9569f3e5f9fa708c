/*
 * Turns one agent request into a JSON-RPC result or error, with dispatch choosing the handler by
 * method name. Listing tools and calling them share one naming scheme: list_tools puts the plugin
 * id and "_" before each tool name, and call_tool strips them again to find the owner. A call then
 * goes either straight to the plugin's upstream or, when the tool has a view that loads, through
 * call_with_view, which also registers the call and informs the view host. Both routes end in
 * calls::compose, and a failing plugin server yields a tool result marked as an error, not an RPC
 * error.
 */
#include "plugins/gateway/mcp.hpp"

#include <chrono>
#include <cstdio>

#include "plugins/catalog/catalog.hpp"
#include "plugins/gateway/calls.hpp"
#include "plugins/gateway/canvas.hpp"
#include "plugins/sign_in/upstream.hpp"
#include "support/json.hpp"

namespace plugins::mcp {
namespace {

using nlohmann::json;

constexpr auto TOOL_CALL_TIMEOUT = std::chrono::seconds(120);

using ::json::member;

std::string text_or_empty(const json* value) { return value && value->is_string() ? value->get<std::string>() : ""; }

// -32602 is JSON-RPC's "invalid params": the request itself was unusable, unlike a plugin failure,
// which tool_error wraps as a result.
context::RpcError invalid(std::string message) { return context::RpcError{-32602, std::move(message)}; }

// The pointers are borrowed from the EnabledPlugin entries, in the same order.
std::vector<const catalog::PluginSpec*> entries_of(const std::vector<EnabledPlugin>& plugins) {
    std::vector<const catalog::PluginSpec*> out;
    out.reserve(plugins.size());
    for (const auto& p : plugins) out.push_back(p.entry);
    return out;
}

json initialize(const json& params, const std::vector<EnabledPlugin>& plugins) {
    // A known version is echoed back; anything else gets the default rather than the newest.
    // Asking for "2024-11-05" answers "2024-11-05", while "2099-01-01", a non-string or no version
    // answers "2025-06-18".
    std::string version(DEFAULT_PROTOCOL);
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
        // One unreachable plugin must not hide the others' tools, so its error goes to stderr and
        // the list simply lacks its tools.
        if (!listed) {
            std::fprintf(stderr, "[plugins] %s: %s\n", p.entry->id.c_str(), listed.error().c_str());
            continue;
        }
        if (!listed->is_array()) continue;
        for (const auto& tool : *listed) {
            if (!visible_to(tool, "model")) continue;
            std::string text = text_or_empty(member(tool, "description"));
            if (view_uri(tool)) text = "Opens an interactive panel beside this terminal in Quillmark. " + text;
            // With plugin id "mail" and tool "send" the offered name is "mail_send", which
            // call_tool takes apart again. The tool's `_meta` is not copied, so the agent sees
            // neither its visibility nor its view URI. A missing input schema becomes null.
            json entry = {
                {"name", p.entry->id + "_" + text_or_empty(member(tool, "name"))},
                {"description",
                 "Quillmark " + p.entry->name + " (" + p.entry->id + "): " + p.entry->description + " " + text},
                {"inputSchema", member(tool, "inputSchema") ? *member(tool, "inputSchema") : json(nullptr)},
            };
            // These keys appear only when the plugin gave a non-null value.
            for (const char* optional : {"title", "annotations", "outputSchema"})
                if (const json* value = member(tool, optional); value && !value->is_null()) entry[optional] = *value;
            tools.push_back(std::move(entry));
        }
    }
    return json{{"tools", std::move(tools)}};
}

json ui_of(const json& resource) {
    const json* meta = member(resource, "_meta");
    const json* ui = meta ? member(*meta, "ui") : nullptr;
    return ui ? *ui : json(nullptr);
}

// Runs a tool whose view resource has already loaded. The order matters: the call is registered
// and bound to its canvas before the host hears of it, the host hears of it before the server is
// asked, and the outcome is final before the host is told it finished.
Outcome call_with_view(const EnabledPlugin& owner, const json& tool, const json& arguments, const json& upstream_params,
                       const json& resource, std::optional<json> pending, bool has_output_schema,
                       const callers::Caller& caller, ViewHost& host) {
    auto [id, call] = calls::start(owner.entry->id, caller.terminal, caller.agent, tool);
    if (auto bound = canvas::bind(*call, arguments); !bound) {
        // Nothing will ever open or settle it, so it must not stay "running" until its terminal ends.
        calls::complete(*call);
        calls::drop(id);
        return invalid(bound.error());
    }
    host.open(id, *owner.entry, *call, arguments, ui_of(resource));
    Result<json> outcome = owner.upstream->request("tools/call", upstream_params, TOOL_CALL_TIMEOUT);
    // The result may name a canvas too, so the call is bound again from its structured content. If
    // that fails, the failure replaces the result, and both the host and the agent receive the
    // error.
    if (outcome) {
        const json* structured = member(*outcome, "structuredContent");
        if (auto bound = canvas::bind(*call, structured ? *structured : json(nullptr)); !bound)
            outcome = bound.release_error();
    }
    calls::upstream_finished(*call);
    host.finished(id, outcome);
    // Settling can wait for the view's report, so it is skipped after a failure and the agent gets
    // the error at once.
    std::optional<calls::Settled> settled;
    if (outcome) settled = calls::settle(*call);
    calls::complete(*call);
    // tool_error consumes the outcome, so this must stay after finished and the settle check,
    // which still read it.
    return calls::compose(tool_error(std::move(outcome)), pending, settled, owner.entry->name, has_output_schema);
}

// Problems found before the plugin is asked to run the tool (no name, no owner, unknown or hidden
// tool) are answered as RPC errors; later server failures become tool results.
Outcome call_tool(const json& params, const std::vector<EnabledPlugin>& plugins, const callers::Caller& caller,
                  ViewHost* host) {
    const json* name_value = member(params, "name");
    if (!name_value || !name_value->is_string()) return invalid("Missing tool name");
    const std::string name = name_value->get<std::string>();

    const EnabledPlugin* owner = nullptr;
    for (const auto& p : plugins) {
        const std::string& id = p.entry->id;
        // The size test comes first so that name[id.size()] is in range. For id "mail",
        // "mail_send" matches because name[4] is "_", leaving "send" as the plugin's own name;
        // "mailbox_send" does not, as name[4] is "b".
        if (id.size() < name.size() && name.starts_with(id) && name[id.size()] == '_') {
            owner = &p;
            break;
        }
    }
    if (!owner) return invalid(name + " is not an enabled Quillmark plugin tool");
    const std::string own_name = name.substr(owner->entry->id.size() + 1);

    auto tool = owner->upstream->tool(own_name);
    if (!tool) return invalid(tool.error());
    // list_tools already leaves such tools out, but an agent can still send the name, so the same
    // test is repeated here.
    if (!visible_to(*tool, "model")) return invalid(name + " is only available to the plugin view");

    const json* schema = member(*tool, "outputSchema");
    // An explicit null schema counts as none.
    const bool has_output_schema = schema && !schema->is_null();

    // Only the arguments and the plugin's own tool name go upstream: nothing else of the agent's
    // params (its _meta, for one) reaches the plugin.
    const json* given = member(params, "arguments");
    const json arguments = given ? *given : json(nullptr);
    json upstream_params = {{"arguments", arguments}, {"name", own_name}};
    // Reached only once the tool is accepted, so a refused request does not touch what is pending.
    // Whichever route follows passes it on to compose.
    auto pending = calls::take_pending(owner->entry->id, caller.terminal);

    // Without a host, or when the view cannot be loaded, the tool still runs below as a plain
    // call; a load failure is only logged.
    if (auto uri = view_uri(*tool); uri && host) {
        auto resource = owner->upstream->view(*uri);
        if (resource)
            return call_with_view(*owner, *tool, arguments, upstream_params, **resource, std::move(pending),
                                  has_output_schema, caller, *host);
        std::fprintf(stderr, "[plugins] %s: %s\n", owner->entry->id.c_str(), resource.error().c_str());
    }
    // A failure of the plugin's server is the tool's failure, not the request's.
    return calls::compose(tool_error(owner->upstream->request("tools/call", upstream_params, TOOL_CALL_TIMEOUT)),
                          pending, std::nullopt, owner->entry->name, has_output_schema);
}

}  // namespace

json tool_error(Result<json> outcome) {
    if (outcome) return std::move(*outcome);
    return json{{"content", json::array({json{{"text", outcome.error()}, {"type", "text"}}})}, {"isError", true}};
}

bool visible_to(const json& tool, std::string_view audience) {
    const json* meta = member(tool, "_meta");
    const json* ui = meta ? member(*meta, "ui") : nullptr;
    const json* visibility = ui ? member(*ui, "visibility") : nullptr;
    // An empty array admits nobody, and entries that are not strings are ignored. ["app"] hides a
    // tool from agents while views may still call it.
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
    if (!uri || !uri->is_string()) uri = member(*meta, "ui/resourceUri");
    if (!uri || !uri->is_string()) return std::nullopt;
    const auto& text = uri->get_ref<const std::string&>();
    if (!text.starts_with("ui://")) return std::nullopt;
    return text;
}

// `plugins` and `host` are only borrowed for the duration of the request. A null host also changes
// tools/call, which then never opens a view.
Outcome dispatch(std::string_view method, const json& params, const callers::Caller& caller,
                 const std::vector<EnabledPlugin>& plugins, ViewHost* host) {
    if (method == "ping") return json::object();
    if (method == "initialize") return initialize(params, plugins);
    if (method == "tools/list") return list_tools(plugins);
    if (method == "tools/call") return call_tool(params, plugins, caller, host);
    if (method == "prompts/list") return json{{"prompts", json::array()}};
    if (method == "resources/list") return context::list_resources();
    if (method == "resources/read") {
        auto entries = entries_of(plugins);
        auto read = context::read_resource(params, entries);
        if (auto* error = std::get_if<context::RpcError>(&read)) return *error;
        return std::get<json>(std::move(read));
    }
    return context::RpcError{-32601, "Method not found: " + std::string(method)};
}

}  // namespace plugins::mcp
