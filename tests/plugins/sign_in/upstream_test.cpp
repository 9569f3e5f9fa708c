// The plugins' MCP client against the fake plugin server behind its CONNECT proxy: the session and
// its headers, event streams, paging, expired sessions, the body cap, the view cache and refused
// tokens.

#include "plugins/sign_in/upstream.hpp"

#include <gtest/gtest.h>

#include "../../support/keyring_fixture.hpp"
#include "../oauth_fixture.hpp"
#include "plugins/catalog/catalog.hpp"
#include "plugins/gateway/mcp.hpp"
#include "plugins/sign_in/oauth.hpp"
#include "plugins/sign_in/oauth_client.hpp"
#include "plugins/sign_in/tokens.hpp"

namespace plugins_upstream_test {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using plugins::upstream::Upstream;

// Builds the catalog entry for the tests that don't go through the gateway; only the auth kind
// varies between them. The id has to match the key given to tokens::store below, and the name
// turns up in the sign-in error text.
plugins::catalog::PluginSpec spec(plugins::catalog::Auth auth) {
    plugins::catalog::PluginSpec entry;
    entry.id = "linear";
    entry.name = "Linear";
    entry.server_url = "https://mcp.linear.app/mcp";
    entry.auth = auth;
    return entry;
}

// Lower-cases the header names and keeps the ones the client is answerable for, in the order they
// were sent. Comparing the result with a vector therefore pins order as well as presence, while
// headers the HTTP library adds by itself don't disturb it.
std::vector<std::string> our_headers(const json& entry) {
    std::vector<std::string> names;
    for (const auto& h : entry["headers"]) {
        std::string name = h[0];
        for (char& c : name) c = static_cast<char>(std::tolower(c));
        if (name == "content-type" || name == "accept" || name.starts_with("mcp-") || name == "authorization")
            names.push_back(name);
    }
    return names;
}

// Starts each test with a server that answers without a token. A config replaces the one before
// it, so tests that change a setting have to repeat "open"; the empty config in the last of these
// tests brings back the 401.
class OpenServer : public ::testing::Test {
protected:
    void SetUp() override {
        fake.use();
        fake.config({{"open", true}});
    }
    std::vector<json> mcp() const { return fake.log("/mcp"); }
    oauth_fixture::Server fake;
};

TEST_F(OpenServer, OpensOneSessionAndListsToolsAcrossPagesAndStreams) {
    Upstream upstream(spec(plugins::catalog::Auth::None));
    auto tools = upstream.tools();
    ASSERT_TRUE(tools.has_value()) << tools.error();
    // Two pages of two tools each, joined in page order: tool_0_0, tool_0_1, tool_1_0, tool_1_1.
    // Index 3 is therefore the last tool of the second page.
    ASSERT_EQ(tools->size(), 4u);
    EXPECT_EQ((*tools)[3]["name"], "tool_1_1");
    EXPECT_EQ(upstream.instructions(), "Use the tools.");
    EXPECT_EQ(upstream.tool("tool_0_1").value()["name"], "tool_0_1");
    // An unknown name is answered from the list already held. The request count below would be
    // higher if the instructions or either lookup went back to the server.
    EXPECT_EQ(upstream.tool("nope").error(), "Unknown tool nope");

    const auto log = mcp();
    ASSERT_EQ(log.size(), 4u) << "initialize, initialized, two pages; the list is cached";
    // Compared as text, not as parsed JSON, so the key order and the id 0 are pinned too.
    EXPECT_EQ(log[0]["body"],
              R"({"id":0,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{"extensions":{"io.)"
              R"(modelcontextprotocol/ui":{"mimeTypes":["text/html;profile=mcp-app"]}}},"clientInfo":{"name":)"
              R"("Quillmark","version":"0.4.2"},"protocolVersion":"2025-06-18"}})");
    // No mcp-session-id yet, because the session only comes with the answer to this request. The
    // protocol version is already sent.
    EXPECT_EQ(our_headers(log[0]), (std::vector<std::string>{"content-type", "accept", "mcp-protocol-version"}));
    // A notification has no id and uses up no number, which is why the ids below run one behind
    // the log index.
    EXPECT_EQ(log[1]["body"], R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    const auto session = oauth_fixture::header(log[1], "mcp-session-id");
    ASSERT_TRUE(session.has_value());
    for (std::size_t i = 2; i < log.size(); ++i) {
        EXPECT_EQ(our_headers(log[i]),
                  (std::vector<std::string>{"content-type", "accept", "mcp-protocol-version", "mcp-session-id"}));
        EXPECT_EQ(oauth_fixture::header(log[i], "mcp-session-id"), session);
        // Initialize had id 0, so log[2] carries id 1 and log[3] carries id 2.
        EXPECT_EQ(json::parse(log[i]["body"].get<std::string>())["id"], i - 1);
    }
    // The cursor handed out with the first page comes back unchanged as the only parameter of the
    // second request.
    EXPECT_EQ(json::parse(log[3]["body"].get<std::string>())["params"], json({{"cursor", "1"}}));
}

// The server offers a next cursor without end here. Twenty pages of two tools give 40, and
// reaching the limit returns what was gathered instead of an error.
TEST_F(OpenServer, StopsAfterTwentyPages) {
    fake.config({{"open", true}, {"endless_cursor", true}});
    Upstream upstream(spec(plugins::catalog::Auth::None));
    EXPECT_EQ(upstream.tools().value().size(), 40u);
}

TEST_F(OpenServer, InitializesAgainOnceWhenTheSessionExpired) {
    Upstream upstream(spec(plugins::catalog::Auth::None));
    // Asking for the id opens the session, so the client holds one from before the epoch changes.
    // Without this the call below would start with a fresh session and nothing would have expired.
    ASSERT_TRUE(upstream.session_id().has_value());
    fake.config({{"open", true}, {"session_epoch", 1}});
    auto result = upstream.request("tools/call", {{"name", "x"}, {"arguments", {{"a", 1}}}}, 60s);
    ASSERT_TRUE(result.has_value()) << result.error();
    // The server echoes the arguments, so this shows that the repeated call still carried them.
    EXPECT_EQ((*result)["content"][0]["text"], R"({"a": 1})");
    std::vector<std::string> methods;
    for (const auto& entry : mcp()) methods.push_back(entry.value("rpc", ""));
    // The first two entries come from session_id(). The first tools/call meets the expired
    // session, a new one is opened, and the same call is sent once more.
    EXPECT_EQ(methods, (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call", "initialize",
                                                 "notifications/initialized", "tools/call"}));
}

TEST_F(OpenServer, AnswersLikeTheServerMeantIt) {
    Upstream upstream(spec(plugins::catalog::Auth::None));
    // A stream left open after the answer costs nothing of the time-out.
    fake.config({{"open", true}, {"stream_open", true}});
    // The 10 s limit lies well under the 30 s the call may take, so a client that sat out its
    // time-out on the open stream fails here, while a slow machine still passes.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(upstream.request("tools/call", {{"name", "x"}, {"arguments", 1}}, 30s).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // A body over 16 MiB is cut, and the cut JSON is no answer.
    fake.config({{"open", true}, {"big_body", true}});
    EXPECT_EQ(upstream.request("tools/call", {{"name", "x"}}, 60s).error(), "The plugin sent no response");
    fake.config({{"open", true}});
    // The server's own error message becomes the error text, with nothing put around it.
    EXPECT_EQ(upstream.request("nothing/here", json::object(), 60s).error(), "Method not found");
}

TEST_F(OpenServer, KeepsViewsOnlyAfterReadOnlyTools) {
    Upstream upstream(spec(plugins::catalog::Auth::None));
    // The view cache has its own mutex, so both helpers lock it for their own scope and let go
    // before the next request. The stored value doesn't matter, only whether the entry is still
    // there.
    auto fill = [&] {
        std::lock_guard lock(upstream.views().mutex);
        upstream.views().value["ui://a"] = std::make_shared<const nlohmann::json>(1);
    };
    auto views = [&] {
        std::lock_guard lock(upstream.views().mutex);
        return upstream.views().value.size();
    };
    fill();
    ASSERT_TRUE(upstream.request("tools/call", {{"name", "tool_0_0"}}, 60s).has_value());
    EXPECT_EQ(views(), 0u) << "no cached list: cleared";
    // Loads the tool list, and with it the hints. The next call is the same as the one above, so
    // the cached list alone makes the difference.
    ASSERT_TRUE(upstream.tools().has_value());
    fill();
    ASSERT_TRUE(upstream.request("tools/call", {{"name", "tool_0_0"}}, 60s).has_value());
    EXPECT_EQ(views(), 1u) << "readOnlyHint true";
    // This tool is in the same cached list, yet calling it clears the views: being listed is not
    // enough to keep them.
    ASSERT_TRUE(upstream.request("tools/call", {{"name", "tool_0_1"}}, 60s).has_value());
    EXPECT_EQ(views(), 0u);
    // Filled again because the cache is already empty, and the check after reset() would otherwise
    // prove nothing.
    fill();
    upstream.reset();
    EXPECT_EQ(views(), 0u);
}

TEST_F(OpenServer, APluginWithoutSignInSendsNoToken) {
    fake.config(json::object());
    Upstream upstream(spec(plugins::catalog::Auth::None));
    // With Auth::None the status is reported as it is; there is no sign-in to renew, so the user
    // isn't told to sign in again.
    EXPECT_EQ(upstream.tools().error(), "The plugin server answered 401");
    for (const auto& entry : mcp()) EXPECT_FALSE(oauth_fixture::header(entry, "authorization").has_value());
}

TEST(SignedInUpstream, ARefusedTokenIsRetriedOnceThenTheSignInIsGone) {
    keyring::Fixture keyring;
    oauth_fixture::Server fake;
    fake.use();
    fake.config({{"seed_refresh", {"rt-1", "rt-2"}}});
    const auto server = plugins::oauth::discover("https://mcp.linear.app/mcp").value();
    const auto client = plugins::oauth_client::register_client(server, "http://127.0.0.1:9/callback").value();
    // Stored without an access token, so the client has to trade rt-1 for one before it can send
    // anything to the plugin.
    ASSERT_TRUE(plugins::tokens::store(
                    "linear", {client, server.token_endpoint, server.resource, "rt-1", std::nullopt, std::nullopt},
                    std::nullopt)
                    .has_value());
    Upstream upstream(spec(plugins::catalog::Auth::OAuth));
    ASSERT_TRUE(upstream.tools().has_value()) << "refreshed before the first request";
    const auto bearer = oauth_fixture::header(fake.log("/mcp").back(), "authorization");
    ASSERT_TRUE(bearer && bearer->starts_with("Bearer at-"));

    // The refresh tokens are seeded again so that the refresh itself still works; only the access
    // tokens it yields are refused.
    fake.config({{"seed_refresh", {"rt-1", "rt-2"}}, {"refuse_tokens", true}});
    // The log still holds discovery, registration and the first refresh, so the check below looks
    // only at entries from here on.
    const auto before = fake.log().size();
    auto refused = upstream.request("tools/call", {{"name", "x"}}, 60s);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Sign in to Linear again in Settings ▸ Plugins.");
    const auto after = fake.log();
    std::vector<std::string> paths;
    for (std::size_t i = before; i < after.size(); ++i) paths.push_back(after[i]["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"/mcp", "/token", "/mcp"})) << "two sends, one refresh between";
    // The second refusal ends the sign-in: the stored tokens are gone and no account stays behind
    // in the keyring.
    EXPECT_FALSE(plugins::tokens::load("linear").has_value());
    EXPECT_TRUE(keyring.accounts("com.quillmark.plugins").empty());
}

// What an agent sees through the gateway's dispatch: after a restart (a stored sign-in without an
// access token) its tools/list crosses the pages and event streams behind exactly one refresh;
// once the refresh token is revoked, it is told to sign in again and the sign-in is gone.
TEST(SignedInUpstream, AnAgentListsToolsAfterARestartAndLearnsOfALostSignIn) {
    keyring::Fixture keyring;
    oauth_fixture::Server fake;
    fake.use();
    fake.config({{"seed_refresh", {"rt-1"}}});
    const auto* linear = plugins::catalog::find("linear");
    ASSERT_NE(linear, nullptr);
    const auto server = plugins::oauth::discover(linear->server_url).value();
    const auto client = plugins::oauth_client::register_client(server, "http://127.0.0.1:9/callback").value();
    ASSERT_TRUE(plugins::tokens::store(
                    "linear", {client, server.token_endpoint, server.resource, "rt-1", std::nullopt, std::nullopt},
                    std::nullopt)
                    .has_value());
    // Discovery and registration are already logged; counting from here leaves only what the
    // dispatch causes.
    const auto before = fake.log().size();
    auto upstream = std::make_shared<Upstream>(*linear);
    auto listed = plugins::mcp::dispatch("tools/list", json::object(), {}, {{linear, upstream}});
    ASSERT_TRUE(std::holds_alternative<json>(listed));
    std::vector<std::string> names;
    for (const auto& tool : std::get<json>(listed)["tools"]) names.push_back(tool["name"]);
    // The gateway puts the plugin's id and an underscore before each tool name, and the call
    // further down uses that prefixed name.
    EXPECT_EQ(names,
              (std::vector<std::string>{"linear_tool_0_0", "linear_tool_0_1", "linear_tool_1_0", "linear_tool_1_1"}));
    const auto log = fake.log();
    std::size_t grants = 0;
    for (std::size_t i = before; i < log.size(); ++i) grants += log[i]["path"] == "/token";
    // Opening the session and fetching two pages takes several requests, and they share the access
    // token from a single grant.
    EXPECT_EQ(grants, 1u);

    // Both epochs move. With only the refresh token revoked, the access token from the listing
    // could still carry the call, and the loss would go unnoticed.
    fake.config({{"refresh_epoch", 1}, {"access_epoch", 1}});
    auto lost = plugins::mcp::dispatch("tools/call", {{"name", "linear_tool_0_0"}}, {}, {{linear, upstream}});
    // The failure arrives as an ordinary tool result with text content, so the agent can read what
    // to do.
    ASSERT_TRUE(std::holds_alternative<json>(lost));
    EXPECT_EQ(std::get<json>(lost)["content"][0]["text"], "Sign in to Linear again in Settings ▸ Plugins.");
    EXPECT_FALSE(plugins::tokens::load("linear").has_value());
    EXPECT_TRUE(keyring.accounts("com.quillmark.plugins").empty());
}

}  // namespace

}  // namespace plugins_upstream_test
