// The provider connection test against a fake provider on 127.0.0.1.

#include "agent/connection.hpp"

#include <gtest/gtest.h>

#include "../support/loopback_server.hpp"
#include "agent_fixture.hpp"

namespace agent_connection_test {

namespace {

using agent_config::connection::test_agent_connection;
using agent_config::connection::test_within;
using agent_test::AgentWorld;

struct Connection : AgentWorld {
    loopback::Server provider;
    std::string base() const { return provider.url() + "/v1"; }
    std::optional<std::string> last_authorization() const {
        auto log = provider.log();
        if (log.empty() || !log.back()["headers"].contains("Authorization")) return std::nullopt;
        return log.back()["headers"]["Authorization"].get<std::string>();
    }
};

TEST_F(Connection, ListsTheProvidersModels) {
    nlohmann::json many = nlohmann::json::array();
    for (int i = 499; i >= 0; --i) many.push_back({{"id", "m" + std::to_string(1000 + i)}});
    struct Row {
        nlohmann::json body;  // a string is sent as it stands
        std::string message;
        std::vector<std::string> models;
    };
    auto j = [](const char* text) { return nlohmann::json::parse(text); };
    const Row rows[] = {
        {j(R"({"data": [{"id": "b"}, {"id": "a"}, "plain", {"name": "c"}, {"id": ""}, 5, {"x": 1}]})"),
         "Connected · 4 models",
         {"", "a", "b", "c"}},
        {j(R"({"models": [{"name": "llama"}]})"), "Connected · 1 models", {"llama"}},
        {j(R"({"data": "not a list", "models": [{"name": "x"}]})"), "Connected · 1 models", {"x"}},
        {j(R"({"data": []})"), "Connected.", {}},
        {"not json at all", "Connected.", {}},
        {j(R"({"data": ["a", "b"]})"), "Connected.", {}},
        {j(R"([{"id": "top-level array"}])"), "Connected.", {}},
        {{{"data", many}}, "Connected · 300 models", {}},
    };
    for (const auto& row : rows) {
        provider.script({{"/v1/models", {{"status", 200}, {"body", row.body}}}});
        auto result = test_agent_connection(base(), "OPENAI_API_KEY", std::nullopt, std::nullopt, std::nullopt);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.message, row.message);
        if (row.message.ends_with("300 models")) {
            ASSERT_EQ(result.models.size(), 300u);
            EXPECT_EQ(result.models.front(), "m1200");  // the first 300 listed (m1499 down to m1200), sorted
            EXPECT_EQ(result.models.back(), "m1499");
        } else {
            EXPECT_EQ(result.models, row.models);
        }
    }
    EXPECT_EQ(provider.log().back()["path"], "/v1/models");
}

TEST_F(Connection, NamesEveryRefusal) {
    struct Row {
        int status;
        std::optional<std::string> key;
        const char* message;
        bool ok;
    };
    const Row rows[] = {
        {401, std::nullopt, "This provider needs an API key.", false},
        {403, "typed", "The provider rejected the API key.", false},
        {404, std::nullopt, "No /models endpoint at this base URL — check it (most end in /v1).", false},
        {500, std::nullopt, "The provider answered HTTP 500.", false},
        {301, std::nullopt, "Connected.", true},
    };
    for (const auto& row : rows) {
        provider.script({{"/v1/models", {{"status", row.status}, {"headers", {{"Location", "/elsewhere"}}}}}});
        auto result = test_agent_connection(base(), "OPENAI_API_KEY", row.key, std::nullopt, std::nullopt);
        EXPECT_EQ(result.ok, row.ok) << row.status;
        EXPECT_EQ(result.message, row.message);
        EXPECT_TRUE(result.models.empty());
    }
    EXPECT_EQ(provider.log().back()["path"], "/v1/models");  // the 301 was not followed
}

TEST_F(Connection, PrefersTypedThenSavedThenTheSavedVariable) {
    ASSERT_TRUE(agent_config::save_agent_config(input(base() + "/", "saved-key")).has_value());
    auto run = [&](std::optional<std::string> typed, std::optional<bool> use_saved,
                   std::optional<std::string> provider_id, std::string env = "OPENAI_API_KEY") {
        auto result = test_agent_connection(base(), env, typed, use_saved, provider_id);
        EXPECT_TRUE(result.ok) << result.message;
        return last_authorization();
    };
    EXPECT_EQ(run(std::nullopt, std::nullopt, "openai"), "Bearer saved-key");
    EXPECT_EQ(run(" typed-key ", std::nullopt, " openai "), "Bearer typed-key");
    EXPECT_EQ(run(std::nullopt, false, "openai"), std::nullopt);
    EXPECT_EQ(run(std::nullopt, std::nullopt, std::nullopt), std::nullopt);  // another provider: not the saved settings

    ::setenv("OPENAI_API_KEY", "  ", 1);
    EXPECT_EQ(run(std::nullopt, false, "openai"), "Bearer ");  // white space counts as a key
    // Only the variable the saved settings name is read.
    ::setenv("MY_KEY", "probe", 1);
    EXPECT_EQ(run(std::nullopt, std::nullopt, "openai", "MY_KEY"), std::nullopt);
}

TEST_F(Connection, ALockedStoreStopsTheTestOnlyWhenTheSavedKeyIsWanted) {
    ASSERT_TRUE(agent_config::save_agent_config(input(base(), "saved-key")).has_value());
    keyring.lock();
    auto wanted = test_agent_connection(base(), "OPENAI_API_KEY", "typed", std::nullopt, "openai");
    EXPECT_FALSE(wanted.ok);
    EXPECT_EQ(wanted.message,
              "The saved API key is unavailable. Unlock the system credential store or enter the key again.");
    auto typed = test_agent_connection(base(), "OPENAI_API_KEY", "typed", false, "openai");
    EXPECT_TRUE(typed.ok) << typed.message;
    EXPECT_EQ(last_authorization(), "Bearer typed");
}

TEST_F(Connection, RefusesBeforeAnyRequest) {
    loopback::Server proxy({"--proxy"});
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    struct Row {
        std::string base;
        std::string env;
        std::optional<std::string> key;
        std::string message;
    };
    const Row rows[] = {
        {"wss://127.0.0.1:9000", "OPENAI_API_KEY", std::nullopt,
         "WebSocket endpoints cannot be tested with the HTTP /models check."},
        {"ftp://x", "OPENAI_API_KEY", std::nullopt, "Base URL must use http(s):// or ws(s):// and include a host."},
        {base(), "bad-name", std::nullopt, "Key variable must look like OPENAI_API_KEY (A–Z, 0–9, _)."},
        {"http://192.0.2.1/v1", "OPENAI_API_KEY", "typed", std::string(agent_config::KEY_OVER_PLAIN_HTTP)},
    };
    for (const auto& row : rows) {
        auto result = test_agent_connection(row.base, row.env, row.key, std::nullopt, std::nullopt);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, row.message);
    }
    EXPECT_TRUE(proxy.log().empty());
    EXPECT_TRUE(provider.log().empty());
    ::setenv("HTTP_PROXY", "socks5://x", 1);
    ::unsetenv("http_proxy");
    EXPECT_EQ(
        test_agent_connection("http://provider.test/v1", "OPENAI_API_KEY", std::nullopt, std::nullopt, std::nullopt)
            .message,
        "HTTP_PROXY must be an http:// proxy address, such as http://proxy.example:8080.");
}

TEST_F(Connection, AKeyForAProviderOnThisComputerNeverCrossesAProxy) {
    provider.script({{"/v1/models", {{"status", 200}, {"body", {{"data", {{{"id", "m"}}}}}}}}});
    loopback::Server proxy({"--proxy"});
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    ::setenv("all_proxy", proxy.url().c_str(), 1);
    for (const std::string& base : {base(), "http://localhost:" + std::to_string(provider.port()) + "/v1"}) {
        auto result = test_agent_connection(base, "OPENAI_API_KEY", "sk-local", std::nullopt, std::nullopt);
        EXPECT_TRUE(result.ok) << base << ": " << result.message;
        EXPECT_EQ(last_authorization(), "Bearer sk-local") << base;
    }
    EXPECT_TRUE(proxy.log().empty());
}

TEST_F(Connection, ReportsNoAnswerWithTheFailuresKind) {
    provider.script({{"/v1/models", {{"status", 200}}}});
    auto refused =
        test_agent_connection("http://127.0.0.1:1/v1", "OPENAI_API_KEY", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(refused.message, "Could not reach the provider: Connection Failed");
    auto stalled = test_within(std::chrono::milliseconds(1000), provider.url() + "/stall-headers", "OPENAI_API_KEY",
                               std::nullopt, std::nullopt, std::nullopt);
    EXPECT_FALSE(stalled.ok);
    EXPECT_EQ(stalled.message, "Could not reach the provider: Network Error");
}

}  // namespace

}  // namespace agent_connection_test
