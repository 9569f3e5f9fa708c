#pragma once
// One running MCP server of a desktop application, spoken to over its standard input and output
// (one compact JSON message per line). Senders write their line themselves without blocking; what a
// full pipe does not take is queued for a writer thread. The server's output is read by one
// thread at a time: a waiting request, which routes every reply by id (its own needs no hand-over
// between threads), or, while no request waits, a reader thread; either answers the server's own
// "ping" and refuses its other requests. Any number of threads may send requests at once; each
// waits in 250 ms slices so that the calling agent's cancellation is seen quickly, and no server,
// not even one that stops reading, holds a request past its limit.
//
// The server runs in the project folder, leads its own process group and writes its errors to
// the null device. The session is stopped when the last holder lets go: the group is killed and
// the server reaped. Nothing waits on the reader thread then, since a stray grandchild may keep
// the output pipe open.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "integrations/ai_process.hpp"
#include "plugins/apps/app_mcp.hpp"
#include "plugins/apps/app_mcp_io.hpp"

namespace plugins::app_mcp_session {

using app_mcp_io::Failure;
using app_mcp_io::Outcome;
using app_mcp_io::Seconds;

// The most one message line may hold, its line feed included.
inline constexpr std::size_t MAX_LINE_BYTES = 16'777'216;

class Session {
public:
    struct Shared;  // what the session shares with its two threads

    // Starts the server and its two threads; no handshake yet (see app_mcp_sessions::session).
    static Outcome<std::shared_ptr<Session>> start(const app_mcp::McpServer& server,
                                                   const std::filesystem::path& folder);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The reply's "result" (null when absent). A reply with "error" is Failed; no reply within
    // `limit` marks the session dead (the next session call starts a new server).
    Outcome<nlohmann::json> request(std::string_view method, const nlohmann::json& params, Seconds limit);
    // Queues a message without waiting; false when the writer is gone.
    bool notify(const nlohmann::json& message);
    // Not dead and the server has not exited.
    bool alive();
    // Kills the server's group and reaps it; requests still waiting end Stopped. The last holder's
    // release does the same.
    void stop();
    const app_mcp::McpServer& server() const { return m_server; }
    pid_t pid() const { return m_pid; }

private:
    Session(app_mcp::McpServer server, pid_t pid, std::shared_ptr<Shared> shared);

    app_mcp::McpServer m_server;
    pid_t m_pid;
    std::optional<ai_process::ProcessTree> m_tree;
    std::mutex m_child_lock;
    bool m_reaped = false;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace plugins::app_mcp_session
