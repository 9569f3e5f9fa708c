// Requests through agent_builder against real servers on 127.0.0.1: TLS trust, the CONNECT proxy,
// redirects and the failure kinds libcurl's codes map to.

#include <gtest/gtest.h>

#include <cstdlib>

#include "../support/loopback_server.hpp"
#include "agent/http_transport.hpp"

namespace agent_http_agent_test {

namespace {

const char* const VARIABLES[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",         "all_proxy",
                                 "ALL_PROXY",  "no_proxy",   "NO_PROXY",    "NODE_EXTRA_CA_CERTS", "SSL_CERT_FILE"};

struct HttpAgent : ::testing::Test {
    void SetUp() override {
        for (const char* v : VARIABLES) ::unsetenv(v);
    }
    static http::Client::Outcome get(const std::string& url, std::vector<http::Header> headers = {},
                                     std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        auto client = http_transport::agent_builder(url);
        EXPECT_TRUE(client.has_value()) << client.error();
        client->timeout = timeout;
        return client->send({"GET", url, std::move(headers), {}});
    }
};

TEST_F(HttpAgent, TrustsTheExtraRootsAndNeverTheSystemStore) {
    loopback::TestCa ca;
    loopback::Server server({"--cert", ca.cert().string(), "--key", ca.key().string()});
    const std::string url = server.url("https") + "/status/204";

    // OpenSSL's default store pointed at the test CA must not matter.
    ::setenv("SSL_CERT_FILE", ca.ca().c_str(), 1);
    auto refused = get(url);
    EXPECT_FALSE(refused.response.has_value());
    EXPECT_EQ(http::describe(refused.failure), "Connection Failed");

    ::setenv("NODE_EXTRA_CA_CERTS", ca.ca().c_str(), 1);
    auto trusted = get(url);
    ASSERT_TRUE(trusted.response.has_value()) << trusted.detail;
    EXPECT_EQ(trusted.response->status, 204);
}

TEST_F(HttpAgent, TunnelsThroughTheProxyUnlessBypassed) {
    loopback::Server server;
    loopback::Server proxy({"--proxy", "--auth", "us er:p@ss/#word"});
    ::setenv("http_proxy", ("http://us%20er:p%40ss%2F%23word@127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    // A host of another computer, which the test proxy tunnels to this one.
    const std::string remote = "upstream.test:" + std::to_string(server.port());

    auto through = get("http://" + remote + "/status/200");
    ASSERT_TRUE(through.response.has_value()) << through.detail;
    EXPECT_EQ(through.response->status, 200);
    ASSERT_EQ(proxy.log().size(), 1u);
    EXPECT_EQ(proxy.log()[0]["method"], "CONNECT");
    EXPECT_EQ(proxy.log()[0]["path"], remote);

    // 0.0.0.0 is not a loopback name, yet a connection to it stays on this computer.
    ::setenv("no_proxy", "0.0.0.0/8", 1);
    auto direct = get("http://0.0.0.0:" + std::to_string(server.port()) + "/status/200");
    ASSERT_TRUE(direct.response.has_value()) << direct.detail;
    EXPECT_EQ(proxy.log().size(), 1u);
    EXPECT_EQ(server.log().size(), 2u);
}

TEST_F(HttpAgent, ReachesThisComputerDirectlyWhateverTheProxy) {
    loopback::Server server;
    loopback::Server proxy({"--proxy"});
    for (const char* variable : {"http_proxy", "https_proxy", "all_proxy"}) ::setenv(variable, proxy.url().c_str(), 1);
    const std::string port = ":" + std::to_string(server.port());
    struct Row {
        std::string url;
        bool served;  // the server listens on 127.0.0.1 only
    };
    const Row rows[] = {
        {"http://127.0.0.1" + port + "/v1/models", true}, {"http://LocalHost" + port + "/v1/models", true},
        {"http://127.9.8.7" + port + "/", false},         {"http://[::1]" + port + "/", false},
        {"https://127.0.0.1" + port + "/", false},
    };
    for (const auto& row : rows) {
        auto client = http_transport::agent_builder(row.url);
        ASSERT_TRUE(client.has_value()) << row.url;
        EXPECT_FALSE(client->proxy.has_value()) << row.url;
        client->timeout = std::chrono::seconds(5);
        auto outcome = client->send({"GET", row.url, {{"Authorization", "Bearer local-key"}}, {}});
        EXPECT_EQ(outcome.response.has_value() && outcome.response->status == 200, row.served) << row.url;
    }
    EXPECT_TRUE(proxy.log().empty());
    EXPECT_EQ(server.log().size(), 2u);

    // The proxy variables are not even read for such a target.
    ::setenv("http_proxy", "socks5://proxy.test", 1);
    EXPECT_TRUE(http_transport::agent_builder("http://127.0.0.1" + port).has_value());
}

TEST_F(HttpAgent, NamesProxyFailures) {
    loopback::Server server;
    loopback::Server demanding({"--proxy", "--auth", "user:right"});
    loopback::Server refusing({"--proxy", "--refuse"});
    struct Row {
        std::string proxy;
        const char* kind;
    };
    const Row rows[] = {
        {"http://user:wrong@127.0.0.1:" + std::to_string(demanding.port()), "Provided proxy credentials are incorrect"},
        {"http://127.0.0.1:" + std::to_string(refusing.port()), "Proxy failed to connect"},
        {"http://127.0.0.1:1", "Proxy failed to connect"},
    };
    for (const auto& row : rows) {
        ::setenv("HTTP_PROXY", row.proxy.c_str(), 1);
        auto outcome = get("http://upstream.test:" + std::to_string(server.port()) + "/status/200");
        EXPECT_FALSE(outcome.response.has_value()) << row.proxy;
        EXPECT_EQ(http::describe(outcome.failure), row.kind) << row.proxy << ": " << outcome.detail;
    }
    EXPECT_TRUE(server.log().empty());
}

TEST_F(HttpAgent, FollowsRedirectsWithoutTheAuthorizationHeader) {
    loopback::Server server;
    const std::string final_url = server.url() + "/echo";
    auto outcome = get(server.url() + "/redirect?to=" + final_url, {{"Authorization", "Bearer secret"}});
    ASSERT_TRUE(outcome.response.has_value()) << outcome.detail;
    EXPECT_EQ(outcome.response->status, 200);
    auto log = server.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["headers"]["Authorization"], "Bearer secret");
    EXPECT_FALSE(log[1]["headers"].contains("Authorization"));

    server.script({{"/loop", {{"status", 302}, {"headers", {{"Location", "/loop"}}}}}});
    auto looping = get(server.url() + "/loop");
    EXPECT_FALSE(looping.response.has_value());
    EXPECT_EQ(server.log().size(), 2u + 6u);  // the first request and five redirects followed

    auto client = http_transport::agent_builder(server.url() + "/loop");
    client->max_redirects = 0;
    auto unfollowed = client->send({"GET", server.url() + "/loop", {}, {}});
    ASSERT_TRUE(unfollowed.response.has_value());
    EXPECT_EQ(unfollowed.response->status, 302);
}

TEST_F(HttpAgent, NamesTheKindOfAFailedExchange) {
    loopback::Server server;
    struct Row {
        std::string url;
        const char* kind;
    };
    const Row rows[] = {
        {"http://127.0.0.1:1/", "Connection Failed"}, {server.url() + "/bad-status", "Bad Status"},
        {server.url() + "/bad-header", "Bad Header"}, {server.url() + "/stall-headers", "Network Error"},
        {"ftp://127.0.0.1:1/", "Unknown Scheme"},
    };
    for (const auto& row : rows) {
        auto client = http_transport::agent_builder(row.url);
        ASSERT_TRUE(client.has_value());
        client->timeout = std::chrono::milliseconds(1500);
        auto outcome = client->send({"GET", row.url, {}, {}});
        EXPECT_FALSE(outcome.response.has_value()) << row.url;
        EXPECT_EQ(http::describe(outcome.failure), row.kind) << row.url << ": " << outcome.detail;
    }
    // A body that stalls after the headers still gives the answer, marked incomplete.
    auto stalled = get(server.url() + "/stall", {}, std::chrono::milliseconds(1500));
    ASSERT_TRUE(stalled.response.has_value());
    EXPECT_EQ(stalled.response->status, 200);
    EXPECT_FALSE(stalled.response->complete);
}

}  // namespace

}  // namespace agent_http_agent_test
