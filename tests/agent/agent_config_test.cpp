/*
 * Checks how the provider settings are split between a JSON file and the credential store, calling
 * the functions directly in this process. Most tests save through save_agent_config, then compare
 * three views of the outcome: the returned view, the raw file and the set of store accounts. Steps
 * inside a test build on each other, so their order matters. The last test covers agent_env, which
 * reads the same settings to find the key actually in use.
 */
#include "agent/agent_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent/agent_env.hpp"
#include "agent_fixture.hpp"
#include "support/encoding.hpp"

namespace agent_agent_config_test {

namespace {

using agent_config::get_agent_config;
using agent_config::save_agent_config;
using agent_test::AgentWorld;

// Ordered JSON keeps the order in which the fields are written, so comparing the dumped text also
// pins that order.
nlohmann::ordered_json view_json(const agent_config::AgentConfigView& v) { return v; }

TEST_F(AgentWorld, NoFileShowsDefaultsAndCreatesNothing) {
    auto view = get_agent_config();
    ASSERT_TRUE(view.has_value()) << view.error();
    EXPECT_EQ(
        view_json(*view).dump(),
        R"({"provider":"openai","model":"","baseUrl":"","apiKeyEnv":"OPENAI_API_KEY","keySource":"none","keyHint":null})");
    // Reading must not even create the directory that would hold the file.
    EXPECT_FALSE(std::filesystem::exists(config_path().parent_path()));
}

TEST_F(AgentWorld, SavesTheKeyInTheStoreAndOnlyItsAccountInTheFile) {
    // Seeds a member the program does not know and a file mode that others can read; the save must
    // keep the first and tighten the second to 0600.
    write_config("{\"zz-user\": [1, \"é\"], \"apiKeyEnv\": \"OLD\"}");
    ::chmod(config_path().c_str(), 0644);
    // The stored URL has a lower-case scheme and host and no final slash. The key is trimmed
    // before its hint is taken, so the hint is 1234 and not two digits with two spaces.
    auto view = save_agent_config(input("HTTPS://API.Example.com/v1/", "  sk-secret-1234  "));
    ASSERT_TRUE(view.has_value()) << view.error();
    EXPECT_EQ(view->key_source, "saved");
    EXPECT_EQ(view->key_hint, "1234");
    EXPECT_EQ(view->base_url, "https://api.example.com/v1");

    const auto saved = config();
    const std::string account = saved["apiKeyRef"];
    EXPECT_TRUE(uuid::is_valid(account)) << account;
    EXPECT_EQ(accounts(), std::set<std::string>{account});
    EXPECT_EQ(config_text().find("sk-secret"), std::string::npos);
    EXPECT_EQ(saved["zz-user"], nlohmann::json::parse("[1, \"é\"]"));
    EXPECT_EQ(config_text(), saved.dump(2) + "\n");  // sorted keys, two spaces, one final line feed
    struct stat st {};
    ::stat(config_path().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A leftover temporary file from writing the configuration would show up here.
    for (const auto& entry : std::filesystem::directory_iterator(config_path().parent_path()))
        EXPECT_EQ(entry.path().filename(), "config.json");

    auto read_back = get_agent_config();
    ASSERT_TRUE(read_back.has_value()) << read_back.error();
    EXPECT_EQ(read_back->key_source, "saved");
    EXPECT_EQ(read_back->key_hint, "1234");
}

TEST_F(AgentWorld, KeepsReplacesAndDropsTheKeyAsTheEndpointChanges) {
    ASSERT_TRUE(save_agent_config(input("https://api.example.com/v1", "first-key")).has_value());
    const std::string first = config()["apiKeyRef"];

    // Same provider, base URL (as stored) and variable, no key typed: the key stays.
    ASSERT_TRUE(save_agent_config(input("https://API.example.com/v1/")).has_value());
    // Both URLs normalise to the same text, so the endpoint counts as unchanged. An absent key
    // means keep, unlike the blank key further down, which means clear.
    EXPECT_EQ(config()["apiKeyRef"], first);

    // A new key gets a new account; the old entry goes.
    ASSERT_TRUE(save_agent_config(input("https://api.example.com/v1", "second-key")).has_value());
    const std::string second = config()["apiKeyRef"];
    // A replaced key is not written over the old entry: it gets a fresh account, and the store
    // must then hold that one alone.
    EXPECT_NE(second, first);
    EXPECT_EQ(accounts(), std::set<std::string>{second});

    // Another key variable without a key: the saved key is dropped and its entry deleted.
    auto changed = save_agent_config(input("https://api.example.com/v1", std::nullopt, "MY_KEY"));
    ASSERT_TRUE(changed.has_value());
    EXPECT_FALSE(config().contains("apiKeyRef"));
    EXPECT_TRUE(accounts().empty());
    EXPECT_EQ(changed->key_source, "none");

    // A blank key clears a saved one.
    ASSERT_TRUE(save_agent_config(input("https://api.example.com/v1", "third-key", "MY_KEY")).has_value());
    ASSERT_TRUE(save_agent_config(input("https://api.example.com/v1", "   ", "MY_KEY")).has_value());
    EXPECT_FALSE(config().contains("apiKeyRef"));
    EXPECT_TRUE(accounts().empty());
}

TEST_F(AgentWorld, MigratesALegacyKeyWithoutLeavingAnOrphan) {
    ASSERT_TRUE(save_agent_config(input("https://api.example.com/v1", "older-key")).has_value());
    auto legacy = config();
    const std::string older = legacy["apiKeyRef"];
    legacy["apiKey"] = "legacy-key-5678";
    // The file now has both a plain key and a reference, behind two byte order marks. The plain
    // key must win, as the hint 5678 shows, and both the plain text and the older account must be
    // gone afterwards.
    write_config("\xEF\xBB\xBF\xEF\xBB\xBF" + legacy.dump());

    auto view = get_agent_config();
    ASSERT_TRUE(view.has_value()) << view.error();
    EXPECT_EQ(view->key_hint, "5678");
    const auto migrated = config();
    EXPECT_FALSE(migrated.contains("apiKey"));
    ASSERT_TRUE(migrated["apiKeyRef"].is_string());
    EXPECT_NE(migrated["apiKeyRef"], older);
    EXPECT_EQ(accounts(), std::set<std::string>{migrated["apiKeyRef"].get<std::string>()});
    EXPECT_EQ(config_text().find("legacy-key"), std::string::npos);
}

TEST_F(AgentWorld, NeverOverwritesABrokenFile) {
    // The first text is no JSON, the second is JSON but not an object, and the third is not valid
    // UTF-8, so it fails at reading with a different sentence. In each case the file stays byte
    // for byte and the new key leaves no store entry.
    for (const std::string& text : std::vector<std::string>{"{not json", "[1, 2]", "\xFF\xFE{}"}) {
        write_config(text);
        auto saved = save_agent_config(input("https://api.example.com/v1", "a-new-key"));
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), text.starts_with("\xFF")
                                     ? "Could not read the agent configuration."
                                     : "Agent configuration is invalid JSON. Repair it before saving.");
        EXPECT_EQ(config_text(), text);
        EXPECT_TRUE(accounts().empty());
    }
}

TEST_F(AgentWorld, ValidatesBeforeTouchingAnything) {
    struct Row {
        agent_config::AgentConfigInput in;
        const char* error;
    };
    // The first row has both a bad URL and an empty model, so it also fixes the order: the URL is
    // judged before the model. The last row has valid fields and fails only because a key would go
    // over plain http to another computer.
    const Row rows[] = {
        {{"openai", "", "nope", "OPENAI_API_KEY", "k", {}}, "Invalid base URL."},
        {{"openai", "  ", "https://h", "OPENAI_API_KEY", "k", {}}, "Model is required."},
        {{"openai", "m", "https://h", "openai_key", "k", {}},
         "Key variable must look like OPENAI_API_KEY (A–Z, 0–9, _)."},
        {{"openai", "m", "https://h", "9KEY", "k", {}}, "Key variable must look like OPENAI_API_KEY (A–Z, 0–9, _)."},
        {{"openai", "m", "http://192.0.2.1/v1", "OPENAI_API_KEY", "k", {}}, agent_config::KEY_OVER_PLAIN_HTTP.data()},
    };
    for (const auto& row : rows) {
        auto saved = save_agent_config(row.in);
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), row.error);
    }
    // The rows all carry a key, so a check made too late would leave a file or a store entry
    // behind.
    EXPECT_FALSE(std::filesystem::exists(config_path()));
    EXPECT_TRUE(accounts().empty());
    // A leading underscore is allowed though a leading digit is not, and letters outside A–Z are
    // refused even in upper case.
    EXPECT_TRUE(agent_config::valid_env_name("_A1"));
    EXPECT_FALSE(agent_config::valid_env_name("A-B"));
    EXPECT_FALSE(agent_config::valid_env_name("É"));
}

TEST_F(AgentWorld, KeepsKeysOffPlainHttpToOtherComputers) {
    // Keyless remote plain http and keyed local plain http are fine.
    EXPECT_TRUE(save_agent_config(input("http://192.0.2.1/v1")).has_value());
    EXPECT_TRUE(save_agent_config(input("http://127.0.0.1:11434/v1", "local-key")).has_value());
    // A kept key, or one in the variable, would travel in the clear.
    ::setenv("OPENAI_API_KEY", "from-env", 1);
    // No key is typed here; the one in the environment variable is enough for the refusal.
    auto refused = save_agent_config(input("http://192.0.2.1/v1"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), agent_config::KEY_OVER_PLAIN_HTTP);
    // The refused save leaves the address of the last successful one.
    EXPECT_EQ(config()["baseUrl"], "http://127.0.0.1:11434/v1");
}

TEST_F(AgentWorld, HintsCountCharactersAndFollowTheKeySource) {
    struct Row {
        const char* key;
        std::optional<std::string> hint;
    };
    // A hint needs at least eight characters and shows the last four. Two letters and six euro
    // signs are 8 characters in 20 bytes and give a hint; with five euro signs it is 7 characters
    // in 17 bytes, which a byte count would wrongly accept.
    const Row rows[] = {
        {"12345678", "5678"}, {"1234567", std::nullopt}, {"ab€€€€€€", "€€€€"}, {"ab€€€€€", std::nullopt}};
    for (const auto& row : rows) {
        ASSERT_TRUE(save_agent_config(input("https://h.example", row.key)).has_value());
        EXPECT_EQ(get_agent_config()->key_hint, row.hint) << row.key;
    }
    // The empty key clears the saved one, which would otherwise still be the source instead of the
    // variable.
    ASSERT_TRUE(save_agent_config(input("https://h.example", "")).has_value());
    ::setenv("OPENAI_API_KEY", "env-key-abcd", 1);
    EXPECT_EQ(get_agent_config()->key_source, "env");
    EXPECT_EQ(get_agent_config()->key_hint, "abcd");
    // The variable is still set, yet with a blank base URL in the file no key source is reported.
    write_config(R"({"model": "m", "baseUrl": " "})");
    EXPECT_EQ(get_agent_config()->key_source, "none");
}

TEST_F(AgentWorld, ALockedStoreGivesThePartsTexts) {
    ASSERT_TRUE(save_agent_config(input("https://api.example.com/v1", "saved-key")).has_value());
    const std::string before = config_text();
    // Locked only after a key was saved, so reading meets a reference it cannot resolve, while
    // saving fails on storing the new key. The file must still name the old account.
    keyring.lock();
    EXPECT_EQ(get_agent_config().error(),
              "The saved API key is unavailable. Unlock the system credential store or enter the key again.");
    auto saved = save_agent_config(input("https://api.example.com/v1", "another-key"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(),
              "Could not save the API key in the system credential store. Unlock it or use an environment variable.");
    EXPECT_EQ(config_text(), before);
}

// The kind of keyring is chosen when the fixture is built, so this case needs a class of its own.
class BareBus : public AgentWorld {
protected:
    BareBus() : AgentWorld(keyring::With::BareBus) {}
};

TEST_F(BareBus, AStoreThatCannotBeOpenedSaysSo) {
    auto saved = save_agent_config(input("https://api.example.com/v1", "a-key"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Could not access the system credential store.");
    // The store is tried before the file is written, so a failure there leaves no configuration.
    EXPECT_FALSE(std::filesystem::exists(config_path()));
    // Without a key, saving needs no store.
    EXPECT_TRUE(save_agent_config(input("https://api.example.com/v1")).has_value());
}

TEST_F(AgentWorld, SummarisesTheProviderForThePageWithoutItsKey) {
    EXPECT_EQ(nlohmann::ordered_json(*agent_env::get_agent_env()).dump(),
              R"({"apiKeyEnv":"OPENAI_API_KEY","keyAvailable":false,"baseUrl":null,"model":null,"provider":null})");

    ASSERT_TRUE(save_agent_config(input("http://localhost:11434/v1/")).has_value());
    auto local = agent_env::get_agent_env();
    ASSERT_TRUE(local.has_value());
    EXPECT_TRUE(local->key_available);
    EXPECT_EQ(local->key, "local");
    EXPECT_EQ(local->real_key(), std::nullopt);
    EXPECT_EQ(
        nlohmann::ordered_json(*local).dump(),
        R"({"apiKeyEnv":"OPENAI_API_KEY","keyAvailable":true,"baseUrl":"http://localhost:11434/v1","model":"gpt-test","provider":"openai"})");

    ASSERT_TRUE(save_agent_config(input("https://api.example.com/v1", "saved-secret")).has_value());
    auto saved = agent_env::get_agent_env();
    EXPECT_EQ(saved->real_key(), "saved-secret");
    // The object holds the secret, but its JSON form for the page must not.
    EXPECT_EQ(nlohmann::ordered_json(*saved).dump().find("saved-secret"), std::string::npos);

    ASSERT_TRUE(save_agent_config(input("https://api.example.com/v1", "")).has_value());
    // Unlike localhost, a remote address without a key is not available until the variable
    // supplies one.
    EXPECT_FALSE(agent_env::get_agent_env()->key_available);
    ::setenv("OPENAI_API_KEY", "env-secret", 1);
    EXPECT_EQ(agent_env::get_agent_env()->real_key(), "env-secret");
    EXPECT_EQ(agent_env::get_agent_env()->key_source, agent_env::KeySource::Variable);
}

}  // namespace

}  // namespace agent_agent_config_test
