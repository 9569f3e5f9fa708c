/*
 * Speaks MCP to one plugin's server, as JSON-RPC over HTTP POST, and caches what it learns. Tool
 * lists, tool calls and views go through request, which obtains a session from session_id and
 * passes the message to post. post adds the access token where the plugin uses OAuth, while send
 * does the HTTP exchange and picks the answer out of a JSON body or an event stream. The session,
 * the tool list and the views each have their own mutex; the session's is held during the
 * handshake, the other two never while waiting for the server.
 */
#include "plugins/sign_in/upstream.hpp"

#include "agent/http_transport.hpp"
#include "plugins/catalog/catalog.hpp"
#include "plugins/sign_in/tokens.hpp"
#include "support/encoding.hpp"
#include "support/utf8.hpp"

namespace plugins::upstream {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto CONNECT_LIMIT = 10s;
constexpr auto INITIALIZE_LIMIT = 20s;
constexpr auto INITIALIZED_LIMIT = 10s;
constexpr auto TOOLS_PAGE_LIMIT = 20s;

Result<::http::Client> agent_for(const std::string& url) {
    auto client = TRY(http_transport::agent_builder(url));
    client.connect_timeout = CONNECT_LIMIT;
    client.https_redirects_only = true;
    client.body_limit = BODY_LIMIT;
    return client;
}

json initialize_message() {
    return {{"id", 0},
            {"jsonrpc", "2.0"},
            {"method", "initialize"},
            {"params",
             {{"capabilities",
               {{"extensions", {{"io.modelcontextprotocol/ui", {{"mimeTypes", {"text/html;profile=mcp-app"}}}}}}}},
              {"clientInfo", {{"name", "Quillmark"}, {"version", "0.4.2"}}},
              {"protocolVersion", "2025-06-18"}}}};
}

// Header names ignore case in HTTP: bit 0x20 turns 'C' (0x43) into 'c' (0x63), so Content-Type
// matches content-type. The sizes are compared first because std::equal reads name for the length
// of h.name. Of repeated headers the first counts.
std::optional<std::string> header(const std::vector<::http::Header>& headers, std::string_view name) {
    for (const auto& h : headers)
        if (h.name.size() == name.size() && std::equal(h.name.begin(), h.name.end(), name.begin(),
                                                       [](char a, char b) { return (a | 0x20) == (b | 0x20); }))
            return h.value;
    return std::nullopt;
}

bool event_stream(const std::vector<::http::Header>& headers) {
    auto type = header(headers, "content-type");
    if (!type) return false;
    std::string_view media = *type;
    media = media.substr(0, media.find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
    return media == "text/event-stream";
}

// The value of one "data:" line when it is the answer to `id`.
std::optional<json> match_line(std::string_view line, const json& id) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("data:")) return std::nullopt;
    line.remove_prefix(5);
    auto value = json::parse(line, nullptr, false);  // the reader skips surrounding white space
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    const auto it = value.find("id");
    // Notifications have no id and other answers a different one, so the scan passes over them on
    // its way to the answer.
    if (it == value.end() || *it != id) return std::nullopt;
    return value;
}

// Scans the complete lines of an event stream from `scanned` on; remembers where it stopped.
struct StreamScan {
    json id;
    std::size_t scanned = 0;
    std::optional<json> found;

    // body must be everything received so far, as scanned is an offset from its start. With id 7,
    // the line data: {"id":7} has 14 characters, so its newline is at 14 and scanned moves to 15.
    // An unfinished line is left for the next call, unless final says that no more will come; then
    // it is tried as it stands.
    bool feed(std::string_view body, bool final) {
        while (!found) {
            const auto end = body.find('\n', scanned);
            if (end == std::string_view::npos) {
                if (final && scanned < body.size()) found = match_line(body.substr(scanned), id);
                if (final) scanned = body.size();
                break;
            }
            found = match_line(body.substr(scanned, end - scanned), id);
            scanned = end + 1;
        }
        return found.has_value();
    }
};

bool has_id(const json& message) {
    const auto it = message.find("id");
    return it != message.end() && !it->is_null();
}

}  // namespace

std::string PostError::message() const {
    switch (kind) {
        case Kind::Expired: return "The plugin session expired";
        case Kind::Refused: return "The plugin refused the sign-in";
        case Kind::Message: return text;
    }
    return text;
}

// A server address that yields no client does not fail the construction: m_agent keeps the error,
// and send returns it.
Upstream::Upstream(const catalog::PluginSpec& entry)
    : m_plugin_id(entry.id),
      m_name(entry.name),
      m_server_url(entry.server_url),
      m_oauth(entry.auth == catalog::Auth::OAuth),
      m_agent(agent_for(entry.server_url)) {}

PostOutcome Upstream::send(const std::optional<std::string>& session, const json& message,
                           std::chrono::milliseconds timeout, const std::optional<std::string>& bearer) {
    if (!m_agent) return PostError{PostError::Kind::Message, m_agent.error()};
    ::http::Client client = *m_agent;
    // client is this call's own copy, so neither the timeout nor the enough callback, which refers
    // to the local scan, reaches another call.
    client.timeout = timeout;
    const bool wants_answer = has_id(message);
    StreamScan scan{wants_answer ? message["id"] : json(), 0, std::nullopt};
    // An event stream is scanned as it arrives: a server may leave it open after the answer.
    if (wants_answer)
        client.enough = [&scan](const std::vector<::http::Header>& headers, std::string_view body) {
            return event_stream(headers) && scan.feed(body, false);
        };
    ::http::Request request{"POST",
                            m_server_url,
                            {{"content-type", "application/json"},
                             {"accept", "application/json, text/event-stream"},
                             {"mcp-protocol-version", "2025-06-18"}},
                            message.dump()};
    if (session) request.headers.push_back({"mcp-session-id", *session});
    if (bearer) request.headers.push_back({"authorization", "Bearer " + *bearer});
    const auto outcome = client.send(request);
    if (!outcome.response)
        return PostError{PostError::Kind::Message,
                         "Could not reach the plugin server: " + std::string(::http::describe(outcome.failure))};
    const auto& response = *outcome.response;
    // The status is judged before completeness, so a 401 or 404 keeps its meaning even when its
    // body broke off. Refused requires that a token was sent, and Expired that a session id was,
    // since the callers can only renew something they supplied.
    if (response.status >= 400) {
        if (response.status == 401 && bearer) return PostError{PostError::Kind::Refused, {}};
        if (response.status == 404 && session) return PostError{PostError::Kind::Expired, {}};
        return PostError{PostError::Kind::Message, "The plugin server answered " + std::to_string(response.status)};
    }
    if (!response.complete) return PostError{PostError::Kind::Message, "the answer broke off while being read"};
    Answer answer{std::nullopt, header(response.headers, "mcp-session-id")};
    // A body cut at the limit may end inside a character; what it holds before that still counts.
    std::string_view body = response.body;
    if (body.size() >= BODY_LIMIT) body.remove_suffix(utf8::cut_off_tail(body));
    if (!utf8::valid(body)) return PostError{PostError::Kind::Message, "the answer is not valid UTF-8"};
    if (!wants_answer) return answer;
    if (event_stream(response.headers)) {
        scan.feed(body, true);
        answer.value = std::move(scan.found);
        return answer;
    }
    auto value = json::parse(body, nullptr, false);
    // A body that is not JSON leaves value empty and is no error yet; request then reports that no
    // response came, and session_id that the plugin did not initialize.
    if (!value.is_discarded()) answer.value = std::move(value);
    return answer;
}

// Sends at most twice. A refusal drops the token from the cache, so the next bearer refreshes or
// returns one that another thread obtained meanwhile. A second refusal forgets the sign-in, unless
// a newer token has replaced the refused one by then. Other errors go back to the caller at once.
// Without OAuth no token is sent, so a 401 comes back as a plain message.
PostOutcome Upstream::post(const std::optional<std::string>& session, const json& message,
                           std::chrono::milliseconds timeout) {
    if (!m_oauth) return send(session, message, timeout, std::nullopt);
    auto token = tokens::bearer(m_plugin_id, m_name);
    if (!token) return PostError{PostError::Kind::Message, token.error()};
    auto first = send(session, message, timeout, *token);
    const auto* error = std::get_if<PostError>(&first);
    if (!error || error->kind != PostError::Kind::Refused) return first;
    tokens::rejected(m_plugin_id, *token);
    auto fresh = tokens::bearer(m_plugin_id, m_name);
    if (!fresh) return PostError{PostError::Kind::Message, fresh.error()};
    auto second = send(session, message, timeout, *fresh);
    error = std::get_if<PostError>(&second);
    if (!error || error->kind != PostError::Kind::Refused) return second;
    tokens::rejected(m_plugin_id, *fresh);
    tokens::forget_rejected(m_plugin_id, *fresh);
    return PostError{PostError::Kind::Message, tokens::lost(m_name)};
}

// The lock is held through the handshake, so callers arriving together wait and share one session.
// post must therefore not call back into session_id, which would wait for itself. A server that
// gives no session id still gets a cached session, just one without an id.
Result<std::optional<std::string>> Upstream::session_id() {
    std::lock_guard lock(m_session.mutex);
    if (m_session.value) return m_session.value->id;
    auto initialized = post(std::nullopt, initialize_message(), INITIALIZE_LIMIT);
    if (auto* error = std::get_if<PostError>(&initialized)) return fail(error->message());
    auto& answer = std::get<Answer>(initialized);
    if (!answer.value) return fail("The plugin did not initialize");
    if (answer.value->is_object() && answer.value->contains("error")) return fail("The plugin refused to initialize");
    (void)post(answer.session_id, {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, INITIALIZED_LIMIT);
    Session session{answer.session_id, std::nullopt};
    if (answer.value->is_object()) {
        const auto result = answer.value->find("result");
        if (result != answer.value->end() && result->is_object()) {
            const auto text = result->find("instructions");
            if (text != result->end() && text->is_string()) session.instructions = text->get<std::string>();
        }
    }
    m_session.value = session;
    return session.id;
}

std::optional<std::string> Upstream::instructions() {
    // Tests whether a session could be made, not whether it has an id. The lock comes afterwards
    // because session_id takes the same mutex, and the session is looked up again since another
    // thread may have reset it in between.
    if (!session_id()) return std::nullopt;
    std::lock_guard lock(m_session.mutex);
    return m_session.value ? m_session.value->instructions : std::nullopt;
}

Result<json> Upstream::request(std::string_view method, const json& params, std::chrono::seconds timeout) {
    std::optional<json> value;
    // One renewal is allowed: a session that expires at attempt 0 is dropped, and the next pass
    // initializes another and sends the message under a new id. Expiry at attempt 1 is an error,
    // so a server that rejects every session cannot keep the loop going.
    for (int attempt = 0; !value; ++attempt) {
        const auto session = TRY(session_id());
        const std::uint64_t id = m_next_id.fetch_add(1);
        const json message = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
        auto outcome = post(session, message, timeout);
        if (auto* error = std::get_if<PostError>(&outcome)) {
            if (error->kind != PostError::Kind::Expired) return fail(error->message());
            if (attempt > 0) return fail("The plugin session expired");
            std::lock_guard lock(m_session.mutex);
            m_session.value.reset();
            continue;
        }
        auto& answer = std::get<Answer>(outcome);
        if (!answer.value) return fail("The plugin sent no response");
        value = std::move(answer.value);
    }
    // An error member is looked at before result. With neither of them the caller gets null, not a
    // failure.
    if (value->is_object()) {
        if (const auto error = value->find("error"); error != value->end()) {
            if (error->is_object())
                if (const auto text = error->find("message"); text != error->end() && text->is_string())
                    return fail(text->get<std::string>());
            return fail("The plugin reported an error");
        }
    }
    json result = value->is_object() && value->contains("result") ? (*value)["result"] : json(nullptr);
    if (method == "tools/call") after_tool_call(params, result);
    return result;
}

// Drops the cached views after a call that may have changed what they show. A result with isError
// true or a tool marked readOnlyHint true leaves them. The hint comes from the cached tool list
// alone: without a list, or without a tool of that name in it, the call counts as changing
// something.
void Upstream::after_tool_call(const json& params, const json& result) {
    if (result.is_object() && result.contains("isError") && result["isError"] == true) return;
    bool read_only = false;
    {
        std::lock_guard lock(m_tools.mutex);
        const auto name = params.is_object() ? params.find("name") : params.end();
        if (m_tools.value && params.is_object() && name != params.end()) {
            for (const auto& tool : *m_tools.value) {
                if (!tool.is_object() || !tool.contains("name") || tool["name"] != *name) continue;
                const auto annotations = tool.find("annotations");
                read_only = annotations != tool.end() && annotations->is_object() &&
                            annotations->contains("readOnlyHint") && (*annotations)["readOnlyHint"] == true;
                break;
            }
        }
    }
    if (read_only) return;
    std::lock_guard lock(m_views.mutex);
    m_views.value.clear();
}

Result<json> Upstream::tools() {
    {
        std::lock_guard lock(m_tools.mutex);
        if (m_tools.value) return *m_tools.value;
    }
    json list = json::array();
    std::optional<std::string> cursor;
    // A page whose nextCursor is "b" makes the next request carry cursor "b". A missing or
    // non-string cursor ends the list. The page limit ends it too, so a server that keeps handing
    // out cursors is cut off, and what was gathered up to then is cached. An error on any page
    // returns without caching.
    for (int page = 0; page < TOOL_PAGES; ++page) {
        json params = cursor ? json{{"cursor", *cursor}} : json::object();
        const json answer = TRY(request("tools/list", params, TOOLS_PAGE_LIMIT));
        if (answer.is_object()) {
            if (const auto tools = answer.find("tools"); tools != answer.end() && tools->is_array())
                for (const auto& tool : *tools) list.push_back(tool);
        }
        const auto next = answer.is_object() ? answer.find("nextCursor") : answer.end();
        if (!answer.is_object() || next == answer.end() || !next->is_string()) break;
        cursor = next->get<std::string>();
    }
    std::lock_guard lock(m_tools.mutex);
    m_tools.value = list;
    return list;
}

Result<json> Upstream::tool(std::string_view name) {
    const json list = TRY(tools());
    for (const auto& tool : list)
        if (tool.is_object() && tool.contains("name") && tool["name"].is_string() &&
            tool["name"].get_ref<const std::string&>() == name)
            return tool;
    return fail("Unknown tool " + std::string(name));
}

// Takes the three locks one after another, never nested. The next request initializes a new
// session; m_next_id runs on.
void Upstream::reset() {
    {
        std::lock_guard lock(m_session.mutex);
        m_session.value.reset();
    }
    {
        std::lock_guard lock(m_tools.mutex);
        m_tools.value.reset();
    }
    std::lock_guard lock(m_views.mutex);
    m_views.value.clear();
}

Result<std::shared_ptr<const json>> Upstream::view(const std::string& uri) {
    {
        std::lock_guard lock(m_views.mutex);
        // Callers share a pointer to constant JSON, so clearing the cache does not take a view
        // away from one still reading it.
        if (auto it = m_views.value.find(uri); it != m_views.value.end()) return it->second;
    }
    return refresh_view(uri, VIEW_READ_LIMIT);
}

// Asks the server even when the view is cached, and replaces the cached one only after all checks
// have passed, so a failed read leaves the old view in place.
Result<std::shared_ptr<const json>> Upstream::refresh_view(const std::string& uri, std::chrono::seconds timeout) {
    json result = TRY(request("resources/read", json{{"uri", uri}}, timeout));
    const auto contents = result.is_object() ? result.find("contents") : result.end();
    if (contents == result.end() || !contents->is_array() || contents->empty())
        return fail("The plugin returned no view");
    // The first element is used when none carries the requested uri.
    json* chosen = &contents->front();
    for (auto& element : *contents)
        if (element.is_object() && element.contains("uri") && element["uri"] == uri) {
            chosen = &element;
            break;
        }
    json resource = std::move(*chosen);
    if (!resource.is_object() || !resource.contains("mimeType") || resource["mimeType"] != VIEW_MIME)
        return fail("The plugin view is not an MCP App");
    if (const auto blob = resource.find("blob"); blob != resource.end() && blob->is_string()) {
        auto bytes = TRY(base64::decode_strict(blob->get_ref<const std::string&>()));
        // A blob wins over a text sent along with it. Its bytes are checked before they become a
        // JSON string, since nlohmann's dump throws by default on invalid UTF-8.
        if (auto bad = utf8::error_text(bytes)) return fail(*bad);
        resource["text"] = std::move(bytes);
    }
    if (!resource.contains("text") || !resource["text"].is_string()) return fail("The plugin view has no HTML");
    auto shared = std::make_shared<const json>(std::move(resource));
    std::lock_guard lock(m_views.mutex);
    m_views.value[uri] = shared;
    return shared;
}

// Looks in the cached list first. A miss drops that list, so that tool fetches it anew and finds a
// tool the plugin has gained since; a second miss ends in the Unknown tool failure.
Result<json> Upstream::view_tool(std::string_view name) {
    const json list = TRY(tools());
    for (const auto& tool : list)
        if (tool.is_object() && tool.contains("name") && tool["name"] == std::string(name)) return tool;
    {
        std::lock_guard lock(m_tools.mutex);
        m_tools.value.reset();
    }
    return tool(name);
}

}  // namespace plugins::upstream
