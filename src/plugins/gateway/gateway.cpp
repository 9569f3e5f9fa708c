/*
 * Runs the loopback HTTP server through which agents reach the plugins. `ensure` binds a port,
 * writes the discovery file and starts the accept loop unless a gateway already runs; the loop
 * passes connections to worker threads, and `handle` answers one request on each. A POST to /mcp
 * goes through authorization, parsing and caller identification, then to a built-in file tool or
 * the plugin dispatch, and leaves as one JSON-RPC envelope. The threads share one `Gateway`, whose
 * `active` counter bounds the open connections, while `open` and `finished` report plugin calls to
 * the page as events.
 */
#include "plugins/gateway/gateway.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/events/emit_safe.hpp"
#include "documents/origins.hpp"
#include "documents/serve.hpp"
#include "documents/store.hpp"
#include "plugins/apps/app_cancel.hpp"
#include "plugins/catalog/bridge.hpp"
#include "plugins/catalog/clients.hpp"
#include "plugins/catalog/plugin_settings.hpp"
#include "plugins/gateway/activity.hpp"
#include "plugins/gateway/caller_identity.hpp"
#include "plugins/gateway/callers.hpp"
#include "plugins/gateway/calls.hpp"
#include "plugins/gateway/file_gateway.hpp"
#include "plugins/gateway/mcp.hpp"
#include "plugins/gateway/view_origin.hpp"
#include "plugins/gateway/view_page.hpp"
#include "support/decimal.hpp"
#include "support/encoding.hpp"
#include "support/fd.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/socket_peer.hpp"

namespace plugins::gateway {
namespace {

using nlohmann::json;

// The pause after a failed accept keeps a lasting failure, such as running out of descriptors,
// from turning the loop into a busy one.
constexpr auto ACCEPT_RETRY = std::chrono::milliseconds(100);
// Deeper JSON is refused as unreadable: a body of 4 MiB of "[" would otherwise become millions of
// nested values.
constexpr std::size_t JSON_DEPTH_LIMIT = 128;

// Holds the one gateway of the process: empty until `ensure` has succeeded, and not cleared
// afterwards.
struct Slot {
    std::mutex mutex;
    std::shared_ptr<Gateway> gateway;
};

Slot& GATEWAY() {
    static Slot slot;
    return slot;
}

// The port "gateway.json" of an earlier start names, when it names one.
std::optional<std::uint16_t> remembered_port(const std::filesystem::path& dir) {
    auto text = ::files::read_all(dir / DISCOVERY_FILE);
    if (!text) return std::nullopt;
    // Parsed without exceptions, so a damaged file counts as naming no port and the start goes on
    // with a free one.
    auto value = json::parse(*text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    auto url = value.find("url");
    if (url == value.end() || !url->is_string()) return std::nullopt;
    const auto& s = url->get_ref<const std::string&>();
    return decimal::parse_unsigned<std::uint16_t>(
        std::string_view(s).substr(s.rfind(':') == std::string::npos ? 0 : s.rfind(':') + 1));
}

// A close-on-exec listener on 127.0.0.1 only. SO_REUSEADDR lets a restart take its old port while
// connections of the previous run linger; SO_REUSEPORT is never set, so no other process can
// share the port.
Result<::files::Fd> listen_loopback(std::uint16_t port) {
    ::files::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(::files::os_error(errno));
    int on = 1;
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which `ensure` then learns from getsockname.
    addr.sin_port = htons(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(::files::os_error(errno));
    if (::listen(fd.get(), SOMAXCONN) != 0) return fail(::files::os_error(errno));
    return fd;
}

// A random UUID without its hyphens, 32 hexadecimal digits, used as the bearer secret of this run.
std::string secret_text() {
    std::string id = uuid::v4();
    std::erase(id, '-');
    return id;
}

// Gathers the differences of all bytes before answering, so the time taken does not tell how long
// a matching prefix was. Only a differing length ends it early.
bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Counts nesting only; the value is built after this pass accepts the text.
struct DepthCheck : nlohmann::json_sax<json> {
    // Counts the containers open at this point. With the limit of 128, the 128th nested array
    // still passes and the 129th makes the callback return false, which stops the parser.
    std::size_t depth = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return ++depth <= JSON_DEPTH_LIMIT; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return ++depth <= JSON_DEPTH_LIMIT; }
    bool end_array() override { return --depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// Gives nothing for malformed or too deeply nested text, which `serve_mcp` answers with an HTTP
// 400, since no request id is known by then.
std::optional<json> parse_body(std::string_view body) {
    DepthCheck check;
    if (!json::sax_parse(body, &check)) return std::nullopt;
    auto value = ::json::parse(body);
    if (!value) return std::nullopt;
    return std::move(*value);
}

constexpr std::string_view BAD_REQUEST = "400 Bad Request";
constexpr int INVALID_REQUEST = -32600;

// Connection threads outlive their connection by up to WORKER_IDLE and take the next accepted one,
// so a busy agent does not pay a thread start and a stack unmapping (a TLB flush on every core the
// process runs on) per message. Each connection still has a thread to itself while it is served.
constexpr auto WORKER_IDLE = std::chrono::seconds(10);

// Shared by the accept loop and its threads; `mutex` guards both `handed` and `idle`. A connection
// is queued only while `idle` exceeds the queue's length, so a queued one has a waiting thread to
// take it.
struct Workers {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<int> handed;  // accepted connections waiting for an idle thread
    // Counts the threads inside the timed wait, including one that was notified but has not woken
    // yet.
    std::size_t idle = 0;
};

// Serves one connection and gives its slot back however it ends.
void serve_connection(const std::shared_ptr<Gateway>& gateway, int fd) {
    ::files::Fd owned(fd);
    // Declared after `owned` and so destroyed before it: the slot is given back just before the
    // descriptor closes.
    struct Release {
        Gateway& g;
        ~Release() { g.active.fetch_sub(1); }
    } release{*gateway};
    // An exception leaving a thread's function would end the whole process; caught here, it costs
    // one connection.
    try {
        handle(gateway, owned.get());
    } catch (...) {
        std::fputs("[plugins] A gateway connection failed\n", stderr);
    }
}

void work(const std::shared_ptr<Gateway>& gateway, const std::shared_ptr<Workers>& workers, int fd) {
    for (;;) {
        serve_connection(gateway, fd);
        std::unique_lock lock(workers->mutex);
        ++workers->idle;
        // On a timeout the predicate is tested once more under the lock, so a connection handed
        // over at the last moment is still taken. False therefore means an empty queue, and the
        // thread can end without stranding anyone.
        bool handed = workers->ready.wait_for(lock, WORKER_IDLE, [&] { return !workers->handed.empty(); });
        // Lowered under the same lock as the pop below, so the accept loop sees the idle count and
        // the queue change together.
        --workers->idle;
        if (!handed) return;
        fd = workers->handed.front();
        workers->handed.pop_front();
    }
}

// Does not return, so the listener it owns stays open and its pointer keeps the gateway alive.
void accept_loop(std::shared_ptr<Gateway> gateway, ::files::Fd listener) {
    auto workers = std::make_shared<Workers>();
    for (;;) {
        ::files::Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn) {
            std::this_thread::sleep_for(ACCEPT_RETRY);
            continue;
        }
        // Another account's connection is closed before it can take one of this user's slots.
        if (!socket_peer::same_user(conn.get())) continue;
        // `fetch_add` returns the count before this connection: at MAX_CONNECTIONS - 1 it takes
        // the last slot, at MAX_CONNECTIONS it is refused and the addition undone.
        if (gateway->active.fetch_add(1) >= MAX_CONNECTIONS) {
            gateway->active.fetch_sub(1);
            http::respond(conn.get(), "503 Service Unavailable");
            continue;
        }
        // From here the raw descriptor belongs to whoever takes it: `serve_connection` wraps it
        // again, and the refusal after a failed thread start closes it by hand.
        int fd = conn.release();
        {
            std::lock_guard lock(workers->mutex);
            // With two idle threads and one queued connection, 2 > 1 lets this one queue too. With
            // two queued, both threads are spoken for and a new one is started. Testing only for a
            // nonzero `idle` would leave the third waiting behind a busy thread.
            if (workers->idle > workers->handed.size()) {
                workers->handed.push_back(fd);
                workers->ready.notify_one();
                continue;
            }
        }
        try {
            std::thread(work, gateway, workers, fd).detach();
        } catch (const std::system_error&) {
            // No thread for it: refuse it like one over the limit, and give the slot back.
            gateway->active.fetch_sub(1);
            http::respond(fd, "503 Service Unavailable");
            ::close(fd);
        }
    }
}

// `nlohmann::json` keeps object keys sorted, so these leave as id, jsonrpc, result, the order that
// the body put together by hand in `serve_mcp` follows.
json envelope_result(const json& id, json result) {
    return json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json envelope_error(const json& id, const context::RpcError& error) {
    return json{{"error", {{"code", error.code}, {"message", error.message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

// Whether plugins may be offered to the caller. No registration, or an empty one, passes; a given
// id must be in the client list and registered, and an unreadable list refuses it.
bool admitted(const Gateway& gateway, std::optional<std::string_view> registration) {
    if (!registration || registration->empty()) return true;
    auto clients = clients::list(gateway.dir, bridge::bridge_path(gateway.dir));
    if (!clients) return false;
    for (const auto& client : *clients)
        if (client.id == *registration && client.registered) return true;
    return false;
}

}  // namespace

// Announces a plugin call to the page with what it needs to show the view. The view's origin is
// derived from the plugin and the terminal; a call without a terminal puts its own id in that
// place.
void Gateway::open(const std::string& id, const catalog::PluginSpec& entry, const calls::Call& call,
                   const json& arguments, const json& ui) {
    json agent(nullptr);
    if (call.agent) {
        auto name = callers::agent_name(*call.agent);
        agent = {{"id", *call.agent}, {"name", name ? json(std::string(*name)) : json(nullptr)}};
    }
    json payload = {{"agent", std::move(agent)},
                    {"arguments", arguments},
                    {"id", id},
                    {"plugin", entry.id},
                    {"pluginLogo", entry.logo},
                    {"pluginName", entry.name},
                    {"terminal", call.terminal ? json(*call.terminal) : json(nullptr)},
                    {"tool", call.tool},
                    {"view", ui},
                    {"viewUrl", scope::view_origin(url, entry.id, call.terminal.value_or(id)) + "/view/" + id}};
    emit_safe::emit_bg(app, "plugin-call", std::move(payload));
}

// Closes what `open` announced under the same id, with either a "result" or an "error" key, so the
// page can tell the two apart by the key alone.
void Gateway::finished(const std::string& id, const Result<json>& outcome) {
    json payload = outcome ? json{{"id", id}, {"result", *outcome}} : json{{"error", outcome.error()}, {"id", id}};
    emit_safe::emit_bg(app, "plugin-call-result", std::move(payload));
}

// The counter alone could repeat after a restart; the random instance part, set in `ensure`, keeps
// the strings of two runs apart.
std::string Gateway::revision() const { return instance + ":" + std::to_string(catalog::REVISION.load()); }

// Waits while an `ensure` is in progress, as both take the slot's mutex. Null when no start has
// succeeded yet.
std::shared_ptr<Gateway> running() {
    auto& slot = GATEWAY();
    std::lock_guard lock(slot.mutex);
    return slot.gateway;
}

Result<std::shared_ptr<Gateway>> ensure(app::AppHandle app, const std::filesystem::path& plugins_dir) {
    auto& slot = GATEWAY();
    // Held through the start, so a second caller waits and receives the same gateway.
    std::lock_guard lock(slot.mutex);
    if (slot.gateway) return slot.gateway;

    // Begins as a failure, so a missing remembered port and one that cannot be bound both lead to
    // the second attempt, on a free port.
    Result<::files::Fd> listener = fail("");
    if (auto port = remembered_port(plugins_dir)) listener = listen_loopback(*port);
    if (!listener) listener = listen_loopback(0);
    if (!listener) return listener.release_error();

    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(listener->get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return fail(::files::os_error(errno));
    auto gateway = std::make_shared<Gateway>();
    gateway->app = app;
    gateway->url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    gateway->secret = secret_text();
    gateway->dir = plugins_dir;

    json discovery = {
        {"pid", static_cast<std::int64_t>(::getpid())}, {"secret", gateway->secret}, {"url", gateway->url}};
    // Written when the socket already listens, so whoever reads the file finds a port where the
    // kernel queues connections even before the accept thread runs. It also comes after the port
    // is known, which the url needs.
    TRY(bridge::write_private(plugins_dir / DISCOVERY_FILE, discovery.dump()));

    // Set before the thread starts, because connection threads read it without a lock.
    gateway->instance = uuid::v4();
    try {
        std::thread(accept_loop, gateway, std::move(*listener)).detach();
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    // Stored last, so `running` does not give out a gateway without an accept thread, and a later
    // call can try again after a failed start.
    slot.gateway = gateway;
    return gateway;
}

bool authorized(const Gateway& gateway, const http::Request& request) {
    auto authorization = request.header("authorization");
    if (!authorization || !authorization->starts_with("Bearer ") ||
        !constant_time_equal(authorization->substr(7), gateway.secret))
        return false;
    // Browsers add Origin to cross-origin POST requests, so a page's script is refused here even
    // if it holds the secret.
    if (request.header("origin")) return false;
    auto host = request.header("host");
    return host && *host == std::string_view(gateway.url).substr(std::string_view("http://").size());
}

void handle(const std::shared_ptr<Gateway>& gateway, int fd) {
    auto request = http::read_request(fd);
    if (!request) {
        http::respond(fd, BAD_REQUEST);
        return;
    }
    // Document frames and provider pages answer for their own hosts, before any check of ours.
    if (auto document = documents::serve::serve(documents::resolved_root(), gateway->url, request->method,
                                                request->path, request->header("host"))) {
        http::respond(fd, document->status, document->headers, document->body);
        return;
    }
    // A request that fails authorization is not answered here but falls through to the routes
    // below.
    if (request->method == "GET" && request->path == "/catalog" && authorized(*gateway, *request)) {
        http::respond(fd, "200 OK", {{"Content-Type", "application/json"}},
                      json{{"revision", gateway->revision()}}.dump());
        return;
    }
    if (request->method == "POST" && request->path == "/mcp") {
        serve_mcp(*gateway, *request, fd);
        return;
    }
    if (request->method == "GET" && request->path.starts_with(view_page::PREFIX)) {
        view_page::serve(*gateway, *request, fd);
        return;
    }
    http::respond(fd, "404 Not Found");
}

// Answers one JSON-RPC message. Refusals before the message is understood are HTTP statuses; later
// errors travel inside a 200 response as JSON-RPC errors.
void serve_mcp(Gateway& gateway, const http::Request& request, int fd) {
    if (!authorized(gateway, request)) {
        http::respond(fd, "403 Forbidden");
        return;
    }
    auto message = parse_body(request.body);
    if (!message) {
        http::respond(fd, BAD_REQUEST);
        return;
    }
    auto pid = request.header("x-quillmark-pid");
    // This and `method_value` point into `message`, which has to stay unchanged until the reply is
    // built.
    const json* id = message->is_object() && message->contains("id") ? &(*message)["id"] : nullptr;
    const json* method_value = message->is_object() && message->contains("method") ? &(*message)["method"] : nullptr;
    std::string method = method_value && method_value->is_string() ? method_value->get<std::string>() : "";

    // A missing or null id marks a notification, which gets a 202 without a JSON-RPC reply. Only a
    // cancellation has an effect; other methods are accepted and ignored.
    if (!id || id->is_null()) {
        if (method == "notifications/cancelled") {
            const json* params = message->contains("params") ? &(*message)["params"] : nullptr;
            json request_id =
                params && params->is_object() && params->contains("requestId") ? (*params)["requestId"] : json(nullptr);
            // Names the request to stop by the pid header and request id, the same pair that
            // `begin` receives below, so both places must pass them in the same form.
            app_cancel::cancel(pid, request_id);
        }
        http::respond(fd, "202 Accepted");
        return;
    }

    // An id held only as a float (a fraction, an exponent, an integer beyond 64 bits) would come
    // back changed, and the caller could not match the answer to its request.
    if (id->is_number_float()) {
        http::respond(fd, "200 OK", {{"Content-Type", "application/json"}},
                      ::json::text(envelope_error(nullptr, {INVALID_REQUEST, "Invalid Request"})));
        return;
    }

    // Lives until the reply is written.
    [[maybe_unused]] auto guard = app_cancel::begin(pid, *id, ::files::Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)));

    auto caller = callers::identify(request.header("x-quillmark-client"), request.header("x-quillmark-terminal"), pid);
    auto registration = request.header("x-quillmark-registration");

    std::vector<mcp::EnabledPlugin> plugins;
    // A caller without a terminal or without admission keeps an empty plugin list, and the request
    // goes on with it instead of being refused here.
    if (caller.terminal && admitted(gateway, registration)) {
        for (const auto* entry : catalog::enabled(gateway.dir)) {
            if (entry->local_app) continue;  // their tools come from application automation
            plugins.push_back({entry, gateway.upstreams.get(*entry, *caller.terminal)});
        }
    }
    // Read once, so the reply's `_meta` and the activity record agree even when the catalog
    // changes while the call runs.
    const std::string revision = gateway.revision();
    const auto files_scope = file_scope_for(gateway, request, caller.terminal, registration);
    const json params = message->contains("params") ? (*message)["params"] : json(nullptr);
    const json* tool = nullptr;
    if (auto it = params.is_object() ? params.find("name") : params.end(); method == "tools/call" && it != params.end())
        tool = &*it;
    // A name that is not a string is left to the dispatch; the type test has to precede `get_ref`,
    // which throws on a mismatch.
    const bool file_tool = tool && tool->is_string() && is_file_tool(tool->get_ref<const std::string&>());
    files::Outcome outcome;
    if (file_tool) {
        outcome = call_file_tool(gateway, params, files_scope);
        if (*tool == "quillmark_list_files" || *tool == "quillmark_read_file")
            recheck_file_read(gateway, request, caller.terminal, registration, outcome);
    } else if (auto dispatched = mcp::dispatch(method, params, caller, plugins, &gateway);
               auto* error = std::get_if<context::RpcError>(&dispatched)) {
        outcome = std::move(*error);
    } else {
        outcome = std::get<json>(std::move(dispatched));
    }

    std::string body;
    // The outcome takes one of three forms: an error, a result already written as text, or JSON.
    // The two results are recorded as activity, an error is not.
    if (auto* error = std::get_if<context::RpcError>(&outcome)) {
        body = ::json::text(envelope_error(*id, *error));
    } else if (auto* written = std::get_if<files::Written>(&outcome)) {
        // Spliced in as written, keyed as `envelope_result` keys it; a tool result holds nothing
        // the activity record reads.
        activity::record(caller, pid, registration, *message, json::object(), revision);
        // For id 7 and the text {"content":[]} the body becomes
        // {"id":7,"jsonrpc":"2.0","result":{"content":[]}}. The id goes through the serializer, so
        // a string id gets its quotes and escapes.
        body = R"({"id":)" + ::json::text(*id) + R"(,"jsonrpc":"2.0","result":)";
        body += written->text;
        body += '}';
    } else {
        json result = std::get<json>(std::move(outcome));
        if (!file_tool && files_scope) extend_for_files(method, result);
        if ((method == "initialize" || method == "tools/list") && result.is_object()) {
            // `operator[]` creates a null `_meta` when there is none. Any value that is not an
            // object is replaced, since setting a key on a string or an array would throw.
            if (!result["_meta"].is_object()) result["_meta"] = json::object();
            result["_meta"]["quillmark/revision"] = revision;
        }
        // Recorded before the next line moves `result` into the envelope and leaves it empty.
        activity::record(caller, pid, registration, *message, result, revision);
        body = ::json::text(envelope_result(*id, std::move(result)));
    }
    http::respond(fd, "200 OK", {{"Content-Type", "application/json"}}, body);
}

}  // namespace plugins::gateway

namespace plugins {

// Tells whether a request's Origin header names a view or document frame of the running gateway.
// The first header of that name decides, and without a gateway no origin matches.
bool from_view_origin(const std::vector<std::pair<std::string, std::string>>& headers) {
    auto gateway = gateway::running();
    if (!gateway) return false;
    const std::string* origin = nullptr;
    for (const auto& [name, value] : headers) {
        // Lowers only ASCII letters, so "Origin" and "ORIGIN" match whatever the locale is. The
        // size test first keeps the comparison within the six letters of the literal.
        if (name.size() == 6 && std::equal(name.begin(), name.end(), "origin",
                                           [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; })) {
            origin = &value;
            break;
        }
    }
    if (!origin) return false;
    // Lets through tabs and printable ASCII. Where `char` is signed, bytes from 0x80 up are
    // negative and fall below 0x20; where it is unsigned, they exceed 0x7e. Both refuse them.
    for (char c : *origin)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return scope::is_view_origin(gateway->url, *origin) ||
           documents::origins::is_document_origin(gateway->url, *origin);
}

}  // namespace plugins
