#pragma once
// The plugin gateway: one loopback HTTP/1.1 server per process that coding agents reach through
// the bridge script, and plugin views and document frames through their per-view host names.
//
// States: not started (GATEWAY empty) -> (ensure) running, for the rest of the process. A failed
// start leaves it not started, and the next ensure tries again. Each start draws a new secret and
// instance id and rewrites "gateway.json" ({pid, secret, url}, 0600), reusing the port the file
// named when that port is free.
//
// Threads: one accept thread; one thread per connection, at most MAX_CONNECTIONS at once (the next
// is answered "503 Service Unavailable" unread). A connection from another account on the machine
// is closed at accept, before it counts. A connection's thread waits a few seconds after
// it for the next connection before it ends. Every socket is close-on-exec, so terminals never
// inherit one. All fields but `active` and `upstreams` (which has its own lock) are fixed after
// the start and read without locking.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/shell.hpp"
#include "plugins/gateway/mcp.hpp"
#include "plugins/gateway/scope.hpp"
#include "plugins/sign_in/http.hpp"
#include "support/result.hpp"

namespace plugins::gateway {

inline constexpr unsigned MAX_CONNECTIONS = 64;
inline constexpr std::string_view DISCOVERY_FILE = "gateway.json";

struct Gateway : mcp::ViewHost {
    app::AppHandle app;
    std::string url;       // "http://127.0.0.1:{port}"
    std::string secret;    // 32 hex digits, new at every start
    std::string instance;  // a hyphenated UUID, new at every start
    std::filesystem::path dir;
    scope::Upstreams upstreams;
    std::atomic<unsigned> active{0};

    // "{instance}:{REVISION}": bridges compare it for equality to learn that the tools changed.
    std::string revision() const;
    // The gateway's own origin, the URL that "gateway.json" records.
    const std::string& origin() const { return url; }
    // Forgets every upstream connection to the plugin, so the next request connects afresh.
    void reset_upstreams(std::string_view plugin_id) { upstreams.reset(plugin_id); }

    // "plugin-call" and "plugin-call-result" to every window.
    void open(const std::string& id, const catalog::PluginSpec& entry, const calls::Call& call,
              const nlohmann::json& arguments, const nlohmann::json& ui) override;
    void finished(const std::string& id, const Result<nlohmann::json>& outcome) override;
};

// The running gateway, or null; never starts one.
std::shared_ptr<Gateway> running();

// Starts the gateway once (later calls answer the running one and ignore their arguments).
Result<std::shared_ptr<Gateway>> ensure(app::AppHandle app, const std::filesystem::path& plugins_dir);

// A bridge request: "Bearer {secret}" (compared in constant time), no Origin header at all, and
// Host exactly "127.0.0.1:{port}", so no web page (which always sends Origin) and no other host
// name (DNS rebinding) passes.
bool authorized(const Gateway& gateway, const http::Request& request);

// Serves one connection: reads one request, answers it and closes the socket.
void handle(const std::shared_ptr<Gateway>& gateway, int fd);

// POST "/mcp": one JSON-RPC message of an agent. The answer carries the request's id unchanged; a
// numeric id that is not an integer of at most 64 bits is refused (-32600, id null).
void serve_mcp(Gateway& gateway, const http::Request& request, int fd);

}  // namespace plugins::gateway

namespace plugins {

// Whether a page-command call (its headers) comes from a plugin view, or a document frame or
// provider page, of the running gateway: the command guard refuses those. False while no gateway
// runs, without an "origin" header, or when its value is not visible ASCII.
bool from_view_origin(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace plugins
