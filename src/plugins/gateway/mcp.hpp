#pragma once
// MCP dispatch: what the gateway answers to one JSON-RPC request of an agent, given who calls and
// which plugins it may use. Methods: ping, initialize, tools/list, tools/call, prompts/list,
// resources/list, resources/read; every other name is -32601. A plugin's tools are offered as
// "{plugin id}_{tool name}"; a call goes to the first enabled plugin whose id and "_" begin the
// name. A tool with a "ui://" view runs as a view-backed call (calls.hpp): the view host tells the
// page, and what the view reports is added to the agent's result. Keeps no state; blocking (a tool
// call waits up to 120 s for the plugin's server, then up to 20 s for its view).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/catalog/context.hpp"
#include "plugins/gateway/caller_identity.hpp"
#include "support/result.hpp"

namespace plugins::catalog {
struct PluginSpec;
}
namespace plugins::upstream {
class Upstream;
}
namespace plugins::calls {
struct Call;
}

namespace plugins::mcp {

inline constexpr std::string_view DEFAULT_PROTOCOL = "2025-06-18";
inline constexpr std::string_view PROTOCOLS[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// One enabled plugin of the caller and its upstream connection for the caller's terminal.
struct EnabledPlugin {
    const catalog::PluginSpec* entry;
    std::shared_ptr<upstream::Upstream> upstream;
};

// The JSON-RPC "result", or its "error".
using Outcome = std::variant<nlohmann::json, context::RpcError>;

// Tells the page of view-backed calls; the gateway's implementation only posts events.
class ViewHost {
public:
    virtual ~ViewHost() = default;
    // Before the plugin's server is asked; `ui` is the view resource's `_meta.ui` or null.
    virtual void open(const std::string& id, const catalog::PluginSpec& entry, const calls::Call& call,
                      const nlohmann::json& arguments, const nlohmann::json& ui) = 0;
    // When the server has answered (the result) or failed (the text).
    virtual void finished(const std::string& id, const Result<nlohmann::json>& outcome) = 0;
};

// Without a view host, tools with a view run as plain tools.
Outcome dispatch(std::string_view method, const nlohmann::json& params, const callers::Caller& caller,
                 const std::vector<EnabledPlugin>& plugins, ViewHost* host = nullptr);

// A failure text as a tool result {"content": [{"text", "type": "text"}], "isError": true}; a value
// passes unchanged.
nlohmann::json tool_error(Result<nlohmann::json> outcome);

// Whether `_meta.ui.visibility` admits the audience ("model" or "app"): a non-array admits all.
bool visible_to(const nlohmann::json& tool, std::string_view audience);

// The tool's "ui://" view resource: `_meta.ui.resourceUri` when it is a text, else
// `_meta["ui/resourceUri"]`.
std::optional<std::string> view_uri(const nlohmann::json& tool);

}  // namespace plugins::mcp
