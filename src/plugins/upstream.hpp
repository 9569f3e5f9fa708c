#pragma once
// The MCP client of one plugin's remote server for one terminal: its session, tool list and view
// cache. Plugin servers are not reached in this build yet: the stand-in below gives no instructions
// and fails every request with UPSTREAM_MISSING, so agents see no plugin tools and a call of one
// answers that sentence. The operations are virtual so that the gateway's tests can script a server.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace plugins::catalog {
struct PluginSpec;
}

namespace plugins::upstream {

inline constexpr std::string_view UPSTREAM_MISSING = "Plugin servers are not available in this build yet.";

class Upstream {
public:
    // Builds the client for the entry; sends nothing.
    explicit Upstream(const catalog::PluginSpec& entry);
    virtual ~Upstream() = default;
    Upstream(const Upstream&) = delete;
    Upstream& operator=(const Upstream&) = delete;

    const std::string& plugin_id() const { return m_plugin_id; }

    // The server's own instructions from its initialize answer, when it gives any.
    virtual std::optional<std::string> instructions();
    // The server's tools (a JSON array of tool definitions), cached after the first fetch.
    virtual Result<nlohmann::json> tools();
    // One tool definition by its own name.
    virtual Result<nlohmann::json> tool(std::string_view name);
    // One request to the server; its "result" value.
    virtual Result<nlohmann::json> request(std::string_view method, const nlohmann::json& params,
                                           std::chrono::seconds timeout);
    // Forgets the session, the tool list and the view cache.
    virtual void reset();

private:
    std::string m_plugin_id;
};

}  // namespace plugins::upstream
