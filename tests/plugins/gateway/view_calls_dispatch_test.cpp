// Plugin tools with a view, end to end through build/qm-dispatch: the catalog's tldraw entry reaches
// the fake plugin server through its CONNECT proxy; an agent's tool call in a real terminal opens
// the view ("plugin-call"), the view page answers only on the call's own host, the pane's events
// settle the agent's result, the pane's requests reach the server, and a saved canvas is restored
// into the next load.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "../oauth_fixture.hpp"
#include "dispatch_process.hpp"
#include "plugins/gateway/view_page.hpp"
#include "raw_socket.hpp"
#include "support/encoding.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace plugins_view_calls_dispatch_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Added as a second content block to the agent's result when no pane reports the view as opened;
// the t2 call at the end of the test expects it.
const std::string NOT_ON_SCREEN =
    "The tldraw view is not on screen in Quillmark yet (its project may be in the background). It runs this call "
    "once the user opens it; until then this result may be incomplete.";

// Raw bytes let a test send a wrong Host header or none at all. The 150s limit is above the 60s
// and 90s that the test waits for an agent's answer, so those waits give up first.
std::string round_trip(std::uint16_t port, const std::string& bytes) {
    auto fd = raw_socket::connect_loopback(port);
    raw_socket::send_all(fd.get(), bytes);
    return raw_socket::read_all(fd.get(), 150s);
}

class ViewCalls : public ::testing::Test {
protected:
    void SetUp() override {
        fake.config({{"open", true},
                     {"view",
                      {{"csp",
                        {{"resourceDomains", {"https://cdn.tldraw.com", "http://x.io"}},
                         {"connectDomains", {"wss://sync.tldraw.com:443/a", "bad"}}}}}}});
        // Written before the process starts, so that tldraw is already enabled when the gateway
        // comes up.
        testing_shell::write(home.app_data() / "plugins" / "settings.json",
                             R"({"enabled": ["tldraw"], "agents_connected": true})");
        auto env = home.env();
        // The fake server's variables are laid over those of the temporary home and win where both
        // set the same name.
        for (const auto& [k, v] : fake.env()) env[k] = v;
        qm = std::make_unique<testing_shell::DispatchProcess>(env, home.dir.path() / "stderr.txt");
        qm->send({{"init", "gateway"}});
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            // The file may be missing or half written while the gateway starts. Parsing without
            // exceptions turns that into a value that is not an object, and the loop simply tries
            // again.
            auto value = json::parse(testing_shell::read(home.app_data() / "plugins" / "gateway.json"), nullptr, false);
            if (value.is_object() && value.contains("secret")) {
                gateway = value;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        // A fatal failure here makes gtest skip the test body but still run TearDown.
        ASSERT_TRUE(gateway.is_object());
        const std::string url = gateway["url"];
        port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
        // Calls belong to a terminal, so real ones are needed. The long sleep keeps both alive
        // until the test ends t1 itself.
        for (const char* terminal : {"t1", "t2"})
            ASSERT_TRUE(qm->call("pty_ensure",
                                 {{"sessionId", terminal},
                                  {"shell", "/bin/sh"},
                                  {"args", {"-c", "sleep 600"}},
                                  {"cwd", nullptr},
                                  {"env", json::array()}},
                                 60s)
                            .contains("ok"));
    }
    void TearDown() override {
        // qm is still null if SetUp stopped before creating the process.
        if (qm) qm->finish();
    }

    // The agent's tools/call from a terminal, answered on another thread.
    std::future<json> agent_call(const std::string& terminal, const std::string& tool, json arguments) {
        const json message = {{"id", 7},
                              {"jsonrpc", "2.0"},
                              {"method", "tools/call"},
                              {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}};
        // Serialized once, so that Content-Length counts exactly the bytes that are sent.
        const std::string body = message.dump();
        // The terminal header decides which terminal the call belongs to, and the client header is
        // what the plugin-call event later reports as the agent "Claude Code".
        const std::string head =
            "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " +
            gateway["secret"].get<std::string>() + "\r\nX-Quillmark-Terminal: " + terminal +
            "\r\nX-Quillmark-Client: claude-code/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        // The request stays open until the view's events settle it, and the test sends those
        // events itself, so it has to run on another thread. head and body are copied because this
        // function returns first; the fixture must outlive the future because port is read through
        // it.
        return std::async(std::launch::async, [this, head, body] {
            const std::string answer = round_trip(port, head + body);
            // An answer without a header end gives null, and a body that isn't JSON gives a
            // discarded value, so a broken answer fails the later checks instead of throwing on
            // the thread.
            const auto at = answer.find("\r\n\r\n");
            return at == std::string::npos ? json() : json::parse(answer.substr(at + 4), nullptr, false);
        });
    }
    // Without a host the header is left out altogether, which is a different case from a wrong
    // one.
    std::string view_page(const std::string& id, const std::optional<std::string>& host) {
        return round_trip(port, "GET /view/" + id + " HTTP/1.1\r\n" + (host ? "Host: " + *host + "\r\n" : "") + "\r\n");
    }
    json command(const std::string& cmd, json args) { return qm->call(cmd, std::move(args), 60s); }
    // Replies carry either "ok" or "err", and the tests look for the one they expect.
    json event(const std::string& id, const std::string& name, json payload = nullptr) {
        return command("plugin_view_event", {{"callId", id}, {"event", name}, {"payload", std::move(payload)}});
    }
    json request(const std::string& id, const std::string& method, json params) {
        return command("plugin_view_request", {{"callId", id}, {"method", method}, {"params", std::move(params)}});
    }

    testing_shell::TempHome home;
    oauth_fixture::Server fake;
    // Declared after home and fake, so it is destroyed before them and the process never outlives
    // the folder and server it uses.
    std::unique_ptr<testing_shell::DispatchProcess> qm;
    json gateway;
    std::uint16_t port = 0;
};

TEST_F(ViewCalls, OpensServesSettlesAndExpires) {
    auto answer = agent_call("t1", "tldraw_draw", {{"canvasId", "c1"}});
    // Arrives while the agent's request is still waiting, and brings the id that every later step
    // needs.
    auto opened = qm->event("plugin-call", 60s);
    ASSERT_TRUE(opened) << "no plugin-call";
    const json call = (*opened)["payload"];
    const std::string id = call["id"];
    // The key is the first 32 hex digits of a SHA-256 over the plugin id, a zero byte and the
    // terminal id. The zero byte is added as a character because a string literal would be cut off
    // at it. Since no call id goes into it, one terminal keeps the same host for all its calls to
    // a plugin.
    const std::string key = digest::sha256_hex(std::string("tldraw") + '\0' + "t1").substr(0, 32);
    const std::string host = "p-" + key + ".localhost:" + std::to_string(port);
    EXPECT_EQ(call["viewUrl"], "http://" + host + "/view/" + id);
    EXPECT_EQ(call["agent"], (json{{"id", "claude"}, {"name", "Claude Code"}}));
    EXPECT_EQ(call["terminal"], "t1");
    EXPECT_EQ(call["plugin"], "tldraw");
    EXPECT_EQ(call["pluginName"], "tldraw");
    EXPECT_EQ(call["arguments"], (json{{"canvasId", "c1"}}));
    EXPECT_EQ(call["tool"]["name"], "draw");
    EXPECT_EQ(call["view"]["permissions"], (json{{"clipboardWrite", json::object()}}));
    // The server's result goes to the pane before any view event has been sent, while the agent's
    // answer is still held back.
    auto result_event = qm->event("plugin-call-result", 60s);
    ASSERT_TRUE(result_event);
    EXPECT_EQ((*result_event)["payload"]["id"], id);
    EXPECT_EQ((*result_event)["payload"]["result"]["structuredContent"], (json{{"canvasId", "c1"}}));

    // The page, on the call's own host only.
    const std::string page = view_page(id, host);
    ASSERT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page.substr(0, 200);
    // The kept resource domain is added to the script, style, image, font, media and worker
    // sources, while connect-src gets only the kept connect domain. Everything not named falls
    // back to 'none'.
    const std::string policy =
        "default-src 'none'; script-src 'self' 'unsafe-inline' 'unsafe-eval' blob: data: https://cdn.tldraw.com; "
        "style-src 'self' 'unsafe-inline' blob: data: https://cdn.tldraw.com; img-src 'self' data: blob: "
        "https://cdn.tldraw.com; font-src 'self' data: blob: https://cdn.tldraw.com; media-src 'self' data: blob: "
        "https://cdn.tldraw.com; connect-src blob: data: wss://sync.tldraw.com:443/a; worker-src 'self' blob: "
        "https://cdn.tldraw.com; frame-src 'none'; base-uri 'self'; object-src 'none'; form-action 'none'";
    // Searched as one block, so the order of the headers and the blank line that ends them are
    // checked as well.
    const std::string headers = "Content-Type: text/html; charset=utf-8\r\nContent-Security-Policy: " + policy +
                                "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n\r\n";
    EXPECT_NE(page.find(headers), std::string::npos) << page.substr(0, page.find("\r\n\r\n"));
    // The added script and style come after the server's own closing html tag, which leaves the
    // server's markup before them unchanged.
    EXPECT_TRUE(
        page.ends_with("</script><style data-quillmark>.mcp-app__canvas-layout--fullscreen{height:auto!important}"
                       "</style>"));
    EXPECT_NE(page.find("</html><script data-quillmark>"), std::string::npos);
    const std::string other = "p-" + std::string(32, 'a') + ".localhost:" + std::to_string(port);
    // The wrong hosts are a well-formed key of another view, the gateway's plain loopback address,
    // no header, and the right host with a capital P, since the comparison is case-sensitive. All
    // get the same 404 as an unknown id.
    for (const std::optional<std::string>& wrong :
         {std::optional<std::string>(other), std::optional<std::string>("127.0.0.1:" + std::to_string(port)),
          std::optional<std::string>(), std::optional<std::string>("P" + host.substr(1))})
        EXPECT_TRUE(view_page(id, wrong).starts_with("HTTP/1.1 404 Not Found\r\n")) << wrong.value_or("(none)");
    EXPECT_TRUE(view_page("", host).starts_with("HTTP/1.1 404 Not Found\r\n"));
    EXPECT_TRUE(view_page(id + "x", host).starts_with("HTTP/1.1 404 Not Found\r\n"));

    // The pane's events settle the agent's result.
    EXPECT_EQ(event(id, "opened")["ok"], (json{{"canvasId", "c1"}, {"emptyCanvasWithoutCheckpoint", false}}));
    // Sent before the input event. Its text "early" must not show up in the agent's result, which
    // carries only the later report.
    EXPECT_EQ(event(id, "context", {{"content", {{{"type", "text"}, {"text", "early"}}}}})["ok"]["canvasId"], "c1");
    EXPECT_TRUE(event(id, "input").contains("ok"));
    EXPECT_TRUE(
        event(id, "context",
              {{"content", {{{"type", "text"}, {"text", "two shapes"}}}}, {"structuredContent", {{"shapes", {1, 2}}}}})
            .contains("ok"));
    // Event names are case-sensitive: "opened" was accepted above.
    EXPECT_EQ(event(id, "Opened")["err"], "Unknown view event");
    // Waiting with a limit first turns a call that never settles into a failed check before get()
    // could block on it.
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    const json agent = answer.get();
    const json content = agent["result"]["content"];
    // The server's own block and the view's report. Fatal on failure, because the next check reads
    // the second block.
    ASSERT_EQ(content.size(), 2u) << agent;
    // The report is a heading, then the text blocks, then the structured content as compact JSON,
    // each on its own line.
    EXPECT_EQ(content[1]["text"], "The tldraw view in Quillmark reported:\ntwo shapes\n{\"shapes\":[1,2]}");
    EXPECT_FALSE(agent["result"].contains("structuredContent")) << "no output schema: removed with the report";

    // The pane's requests.
    EXPECT_EQ(request(id, "ping", json::object())["ok"], json::object());
    // The visibility rule from the other side: an agent is refused tools meant for views, and a
    // view is refused tools meant for the model.
    EXPECT_EQ(request(id, "tools/call", {{"name", "model_only"}})["err"], "model_only is not available to views");
    EXPECT_EQ(request(id, "tools/call", {{"name", 5}})["err"], "Missing tool name");
    EXPECT_EQ(request(id, "resources/read", {{"uri", 5}})["err"], "Missing resource");
    EXPECT_EQ(request(id, "prompts/list", json::object())["err"], "prompts/list is not supported");
    // The fake server answers with the params it received, so the text shows that _meta was
    // removed on the way, as it is for an agent's call.
    EXPECT_EQ(
        request(id, "tools/call",
                {{"name", "app_only"}, {"arguments", {{"a", 1}}}, {"_meta", {{"x", 1}}}})["ok"]["content"][0]["text"],
        R"({"arguments": {"a": 1}, "name": "app_only"})");
    // An id that never existed gets the same answer as a call that has ended.
    EXPECT_EQ(request("nope", "ping", json::object())["err"], "This view has expired");

    // A saved canvas is restored into the load after a reload; another canvas is refused.
    const json save = {
        {"name", "save_checkpoint"},
        {"arguments", {{"canvasId", "c1"}, {"checkpointId", "k1"}, {"shapesJson", R"([{"id":"s1","type":"geo"}])"}}}};
    // The gateway picks the canvas out of this ordinary tool call as it passes through. shapesJson
    // is a string holding JSON, yet it comes back below as a real array, with empty assets and
    // bindings filled in.
    EXPECT_TRUE(request(id, "tools/call", save).contains("ok"));
    EXPECT_EQ(command("plugin_prepare_reload", {{"callId", id}})["ok"], nullptr);
    const std::string reloaded = view_page(id, host);
    const auto canvas_at = reloaded.find("<script data-quillmark-canvas=\"");
    ASSERT_NE(canvas_at, std::string::npos) << reloaded;
    // 31 is the length of the tag searched for above, so the data starts right after its opening
    // quote and runs to the next one; base64 text contains no quotes.
    const auto data = reloaded.substr(canvas_at + 31, reloaded.find('"', canvas_at + 31) - canvas_at - 31);
    EXPECT_EQ(json::parse(*base64::decode(data)), (json{{"assets", json::array()},
                                                        {"bindings", json::array()},
                                                        {"canvasId", "c1"},
                                                        {"checkpointId", "k1"},
                                                        {"shapes", {{{"id", "s1"}, {"type", "geo"}}}}}));
    // The canvas data has to stand before the added script, so that it is already in the document
    // when that script runs.
    EXPECT_LT(canvas_at, reloaded.find("<script data-quillmark>"));

    // From here on the fake server's page is made for canvas c2, while this call and its saved
    // checkpoint belong to c1.
    auto settings = json{{"open", true}, {"view", {{"bootstrap_canvas", "c2"}}}};
    fake.config(settings);
    EXPECT_EQ(command("plugin_prepare_reload", {{"callId", id}})["err"],
              "The refreshed tldraw resource belongs to another canvas; the current view has been kept.");
    EXPECT_TRUE(request(id, "tools/call", save).contains("ok"));  // a tool call empties the view cache
    // The page is fetched from the server again because the cache was just emptied, so the canvas
    // mismatch is found on the load itself and not only in the prepare step.
    const std::string refused = view_page(id, host);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 409 Conflict\r\n")) << refused.substr(0, 100);
    // The refusal is plain text with the same words that plugin_prepare_reload returned.
    EXPECT_TRUE(
        refused.ends_with("Content-Type: text/plain; charset=utf-8\r\n\r\n"
                          "The refreshed tldraw resource belongs to another canvas; the current view has been kept."));

    // A call whose pane never opens returns with the not-on-screen text.
    auto unseen = agent_call("t2", "tldraw_draw", json::object());
    // No event is sent for this call, so the gateway must stop waiting by itself within these 90
    // seconds.
    ASSERT_EQ(unseen.wait_for(90s), std::future_status::ready);
    const json late = unseen.get();
    // The server's block is kept and the notice is added after it, so the agent still gets what
    // the tool returned.
    ASSERT_EQ(late["result"]["content"].size(), 2u) << late;
    EXPECT_EQ(late["result"]["content"][1]["text"], NOT_ON_SCREEN);

    // The terminal's end expires the call.
    EXPECT_TRUE(command("pty_kill", {{"sessionId", "t1"}}).contains("ok"));
    EXPECT_EQ(event(id, "closed")["err"], "This view has expired");
    // The fake server still offers canvas c2, yet the answer is expiry and not the canvas message,
    // so the ended call is noticed first. The page below likewise gives 404 instead of 409.
    EXPECT_EQ(command("plugin_prepare_reload", {{"callId", id}})["err"], "This view has expired");
    EXPECT_TRUE(view_page(id, host).starts_with("HTTP/1.1 404 Not Found\r\n"));
}

}  // namespace

}  // namespace plugins_view_calls_dispatch_test
