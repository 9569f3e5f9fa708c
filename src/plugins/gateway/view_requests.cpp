/*
 * Carries out what an open view asks for: requests to its plugin's server, preparation of a
 * reload, and event reports. The plugin_ functions at the end are the entry points; the first two
 * resolve the call id to a call and its terminal's upstream through target, then hand over to
 * view_requests. A reload takes two steps, as prepare_reload only parks a fresh resource in the
 * call and the view page route picks it up on the next load.
 */
#include "plugins/gateway/view_requests.hpp"

#include "plugins/catalog/catalog.hpp"
#include "plugins/gateway/calls.hpp"
#include "plugins/gateway/canvas.hpp"
#include "plugins/gateway/gateway.hpp"
#include "plugins/gateway/mcp.hpp"
#include "plugins/sign_in/upstream.hpp"

namespace plugins::view_requests {
namespace {

using nlohmann::json;

// Lets a view send non-object params: they read as if every member were missing.
json member_or_null(const json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? json(nullptr) : *it;
}

}  // namespace

// Forwards only ping, resources/read and tools/call, and rebuilds the params from the members
// named here, so nothing else the view sends reaches the server.
Result<json> request(calls::Call& call, upstream::Upstream& upstream, std::string_view method, const json& params) {
    if (call.terminal_closed.load()) return fail("The source terminal has closed.");
    if (method == "ping") return json::object();
    if (method == "resources/read") {
        const json uri = member_or_null(params, "uri");
        if (!uri.is_string()) return fail("Missing resource");
        return upstream.request("resources/read", json{{"uri", uri}}, REQUEST_LIMIT);
    }
    if (method != "tools/call") return fail(std::string(method) + " is not supported");
    const json name = member_or_null(params, "name");
    if (!name.is_string()) return fail("Missing tool name");
    const std::string& tool_name = name.get_ref<const std::string&>();
    const json tool = TRY(upstream.view_tool(tool_name));
    // The counterpart of the agent's "model" check: a tool marked ["model"] is refused here.
    if (!mcp::visible_to(tool, "app")) return fail(tool_name + " is not available to views");
    const json arguments = member_or_null(params, "arguments");
    // Taken before the request, so arguments that yield no checkpoint stop the save before it is
    // sent. It is acknowledged only after the server has accepted the save; an error result leaves
    // it unacknowledged.
    std::optional<canvas::Checkpoint> checkpoint;
    if (call.plugin == canvas::PLUGIN && tool_name == "save_checkpoint")
        checkpoint = TRY(canvas::checkpoint(call, arguments));
    json result = TRY(upstream.request("tools/call", json{{"arguments", arguments}, {"name", name}}, REQUEST_LIMIT));
    // `contains` goes first because [] on a mutable object would insert a missing key into the
    // result the view receives. Only a boolean true counts as a refusal.
    const bool refused = result.is_object() && result.contains("isError") && result["isError"] == true;
    if (!checkpoint || refused) return result;
    TRY(canvas::acknowledge(call, std::move(*checkpoint)));
    return result;
}

// The call's parked resource is replaced in the last step only, so any failure before that leaves
// an earlier one in place.
Result<void> prepare_reload(calls::Call& call, upstream::Upstream& upstream) {
    {
        // Held for this check alone, not during the slow fetch below.
        std::lock_guard lock(call.state_mutex);
        if (call.state.upstream_running)
            return fail("The opening tool call is still working. Try reloading after it finishes.");
    }
    TRY(canvas::ensure_reloadable(call));
    const auto uri = mcp::view_uri(call.tool);
    if (!uri) return fail("This call has no view resource.");
    auto resource = TRY(upstream.refresh_view(*uri, RELOAD_READ_LIMIT));
    const auto text = resource->is_object() ? resource->find("text") : resource->end();
    if (text == resource->end() || !text->is_string()) return fail("The plugin returned no view HTML.");
    // Proves the restore now; the page route restores again when it serves the resource.
    TRY(canvas::restore_html(call, text->get_ref<const std::string&>()));
    // Checked again because the terminal may have closed while the fresh view was being fetched.
    if (call.terminal_closed.load()) return fail("The source terminal has closed.");
    std::lock_guard lock(call.reload_mutex);
    call.reload = std::move(resource);
    return {};
}

}  // namespace plugins::view_requests

namespace plugins {
namespace {

// Shares ownership of both, so a request in progress keeps them alive even if the call is dropped
// or the upstream swept from the map.
struct Target {
    std::shared_ptr<calls::Call> call;
    std::shared_ptr<upstream::Upstream> upstream;
};

Result<Target> target(const std::string& id) {
    auto call = calls::get(id);
    if (!call) return fail("This view has expired");
    auto gateway = gateway::running();
    if (!gateway) return fail("Plugins are not running");
    const auto* entry = catalog::find(call->plugin);
    // Upstreams are kept per terminal, so a call without one cannot reach its plugin from here.
    if (!entry || !call->terminal) return fail("Plugins are not running");
    return Target{call, gateway->upstreams.get(*entry, *call->terminal)};
}

}  // namespace

Result<nlohmann::json> plugin_view_request(std::string callId, std::string method, nlohmann::json params) {
    auto t = TRY(target(callId));
    return view_requests::request(*t.call, *t.upstream, method, params);
}

Result<void> plugin_prepare_reload(std::string callId) {
    auto t = TRY(target(callId));
    return view_requests::prepare_reload(*t.call, *t.upstream);
}

// Needs only the call, not a running gateway or an upstream, so it does not go through target.
Result<nlohmann::json> plugin_view_event(std::string callId, std::string event, nlohmann::json payload) {
    auto call = calls::get(callId);
    if (!call) return fail("This view has expired");
    TRY(calls::view_event(*call, event, payload));
    std::optional<std::string> canvas_id;
    {
        // Read after the event was handled, so the answer reflects any canvas change it made;
        // copied so the lock is not held while the answer is built.
        std::lock_guard lock(call->canvas_mutex);
        canvas_id = call->canvas;
    }
    // For any event other than "context" this is false without the canvas being asked.
    const bool empty = event == "context" && canvas::empty_without_checkpoint(*call);
    return nlohmann::json{{"canvasId", canvas_id ? nlohmann::json(*canvas_id) : nlohmann::json(nullptr)},
                          {"emptyCanvasWithoutCheckpoint", empty}};
}

}  // namespace plugins
