#pragma once
// The MCP client (streamable HTTP) of one plugin's remote server for one terminal: its session,
// tool list and view cache. One Upstream serves several threads at once.
//
// Session: none → open (with or without an id) on the first request, under the session lock held
// across the whole initialize exchange so concurrent first requests share one; emptied by reset or
// by a 404 to a request that carried its id (then one re-initialize and one resend).
// Tokens: an OAuth plugin's POSTs carry a bearer from sign_in/tokens; a 401 is answered by one
// resend with a fresh token, and a second 401 forgets the sign-in.
// Locks: session, tools and views are never held together; token look-ups take their own locks
// inside the session lock, never the other way round.
// The operations are virtual so that the gateway's tests can script a server.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "support/http.hpp"
#include "support/result.hpp"

namespace plugins::catalog {
struct PluginSpec;
}

namespace plugins::upstream {

struct Session {
    std::optional<std::string> id;
    std::optional<std::string> instructions;
};

// How one POST failed.
struct PostError {
    enum class Kind { Expired, Refused, Message } kind;
    std::string text;  // of Message
    std::string message() const;
};

// A POST's answer: the JSON-RPC message the server sent for ours (none for a notification or
// when nothing matched) and the session id header.
struct Answer {
    std::optional<nlohmann::json> value;
    std::optional<std::string> session_id;
};
using PostOutcome = std::variant<Answer, PostError>;

template <typename T>
struct Guarded {
    std::mutex mutex;
    T value;
};

inline constexpr std::size_t BODY_LIMIT = 16 * 1024 * 1024;
inline constexpr int TOOL_PAGES = 20;
inline constexpr auto VIEW_READ_LIMIT = std::chrono::seconds(60);
inline constexpr std::string_view VIEW_MIME = "text/html;profile=mcp-app";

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

    // The view resource of a "ui://" URI: the cached copy, else refresh_view with VIEW_READ_LIMIT.
    // Cached resources are never changed, only replaced, so every page load shares one without a
    // copy (a view's HTML can be megabytes, and concurrent loads would take turns copying it).
    Result<std::shared_ptr<const nlohmann::json>> view(const std::string& uri);
    // Reads the resource from the server, checks that it is an MCP App page (a "blob" decoded into
    // "text"), and caches it under the URI.
    Result<std::shared_ptr<const nlohmann::json>> refresh_view(const std::string& uri, std::chrono::seconds timeout);
    // A tool a view asks to call; a tool the cached list lacks costs one fresh listing.
    Result<nlohmann::json> view_tool(std::string_view name);

    // The session's id, opening the session first when there is none.
    Result<std::optional<std::string>> session_id();

    // View resources by URI, read and filled by the plugin views; cleared after any tool call that
    // the cached list does not mark read-only.
    Guarded<std::map<std::string, std::shared_ptr<const nlohmann::json>>>& views() { return m_views; }
    // The cached tool list, absent until fetched.
    Guarded<std::optional<nlohmann::json>>& tool_cache() { return m_tools; }

private:
    PostOutcome post(const std::optional<std::string>& session, const nlohmann::json& message,
                     std::chrono::milliseconds timeout);
    PostOutcome send(const std::optional<std::string>& session, const nlohmann::json& message,
                     std::chrono::milliseconds timeout, const std::optional<std::string>& bearer);
    void after_tool_call(const nlohmann::json& params, const nlohmann::json& result);

    std::string m_plugin_id;
    std::string m_name;
    std::string m_server_url;
    bool m_oauth = false;
    Result<::http::Client> m_agent;
    Guarded<std::optional<Session>> m_session;
    Guarded<std::optional<nlohmann::json>> m_tools;
    Guarded<std::map<std::string, std::shared_ptr<const nlohmann::json>>> m_views;
    std::atomic<std::uint64_t> m_next_id{1};
};

}  // namespace plugins::upstream
