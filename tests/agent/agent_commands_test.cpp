// The provider commands end to end through build/qm-dispatch: a real child process with a
// temporary HOME, the private keyring and a fake provider on 127.0.0.1.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../support/loopback_server.hpp"
#include "agent_fixture.hpp"
#include "dispatch_process.hpp"

namespace agent_agent_commands_test {

namespace {

using nlohmann::json;

// The child gets the fixture's temporary home and keyring variables, so config() and accounts() in
// the test see what the child process wrote.
struct AgentCommands : agent_test::AgentWorld {
    loopback::Server provider;
    std::map<std::string, std::string> env() const {
        auto vars = keyring.env();
        vars["HOME"] = home.path().string();
        return vars;
    }
};

TEST_F(AgentCommands, SaveGetAndTestThroughTheDispatcher) {
    // One model id is served, which is why the connection test below must report 1 models.
    provider.script({{"/v1/models", {{"status", 200}, {"body", {{"data", {{{"id", "gpt-test"}}}}}}}}});
    testing_shell::DispatchProcess qm(env());
    const std::string base = provider.url() + "/v1";

    // The spaces around the model and the slash after the base URL are there to be removed: the
    // answer must show neither. The key itself must not come back, only its last four characters
    // as the hint.
    auto saved = qm.call("save_agent_config", {{"input",
                                                {{"provider", "openai"},
                                                 {"model", " gpt-test "},
                                                 {"baseUrl", base + "/"},
                                                 {"apiKeyEnv", "OPENAI_API_KEY"},
                                                 {"apiKey", "sk-dispatch-9876"}}}});
    EXPECT_EQ(saved["ok"], json::parse(R"({"provider":"openai","model":"gpt-test","baseUrl":")" + base +
                                       R"(","apiKeyEnv":"OPENAI_API_KEY","keySource":"saved","keyHint":"9876"})"));
    struct stat st {};
    ASSERT_EQ(::stat(config_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file holds a reference, and the keyring must hold exactly that one account.
    const std::string first = config()["apiKeyRef"];
    EXPECT_EQ(accounts(), std::set<std::string>{first});

    EXPECT_EQ(qm.call("get_agent_config", json::object())["ok"]["keyHint"], "9876");
    // No key is passed in this call, so the bearer header checked below proves that the saved key
    // was fetched from the keyring and sent.
    auto tested =
        qm.call("test_agent_connection", {{"baseUrl", base}, {"apiKeyEnv", "OPENAI_API_KEY"}, {"provider", "openai"}});
    EXPECT_EQ(tested["ok"], json::parse(R"({"ok":true,"message":"Connected · 1 models","models":["gpt-test"]})"));
    EXPECT_EQ(provider.log().back()["headers"]["Authorization"], "Bearer sk-dispatch-9876");

    auto summary = qm.call("get_agent_env", json::object());
    EXPECT_EQ(summary["ok"], json::parse(R"({"apiKeyEnv":"OPENAI_API_KEY","keyAvailable":true,"baseUrl":")" + base +
                                         R"(","model":"gpt-test","provider":"openai"})"));

    // A changed key variable drops the saved key and its entry.
    auto changed = qm.call(
        "save_agent_config",
        {{"input", {{"provider", "openai"}, {"model", "gpt-test"}, {"baseUrl", base}, {"apiKeyEnv", "MY_KEY"}}}});
    EXPECT_EQ(changed["ok"]["keySource"], "none");
    EXPECT_TRUE(accounts().empty());

    // A legacy file migrates on the next read, leaving no orphan entry.
    auto legacy = config();
    // The previous step dropped the reference, so the plain key is the only one in the file.
    // Reading alone must move it to the keyring and rewrite the file.
    legacy["apiKey"] = "legacy-secret";
    write_config(legacy.dump());
    EXPECT_EQ(qm.call("get_agent_config", json::object())["ok"]["keySource"], "saved");
    EXPECT_FALSE(config().contains("apiKey"));
    EXPECT_EQ(accounts(), std::set<std::string>{config()["apiKeyRef"].get<std::string>()});

    // The input lacks baseUrl and apiKeyEnv. Only the presence of err is checked, not its wording.
    auto refused = qm.call("save_agent_config", {{"input", {{"provider", "openai"}, {"model", "m"}}}});
    EXPECT_TRUE(refused.contains("err"));
}

}  // namespace

}  // namespace agent_agent_commands_test
