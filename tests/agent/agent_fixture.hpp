#pragma once
// A private world for the own agent's settings: temporary HOME (so the agent folder and its
// config.json are fresh), no proxy or key variables, and the keyring test fixture's Secret Service.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../support/keyring_fixture.hpp"
#include "agent/agent_config.hpp"
#include "temp_dir.hpp"

namespace agent_test {

inline const char* const CLEARED[] = {"USERPROFILE", "OPENAI_API_KEY", "MY_KEY",      "http_proxy",
                                      "HTTP_PROXY",  "https_proxy",    "HTTPS_PROXY", "all_proxy",
                                      "ALL_PROXY",   "no_proxy",       "NO_PROXY",    "NODE_EXTRA_CA_CERTS"};

class AgentWorld : public ::testing::Test {
protected:
    explicit AgentWorld(keyring::With with = keyring::With::Keyring) : keyring(with) {
        for (const char* v : CLEARED) ::unsetenv(v);
        ::setenv("HOME", home.path().c_str(), 1);
        for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            ::setenv(v, (home.path() / v).c_str(), 1);
    }

    std::filesystem::path config_path() const { return home.path() / ".fernwick/agent/config.json"; }
    void write_config(const std::string& text) const {
        std::filesystem::create_directories(config_path().parent_path());
        std::ofstream(config_path()) << text;
    }
    std::string config_text() const {
        std::ifstream in(config_path());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    nlohmann::json config() const { return nlohmann::json::parse(config_text()); }
    std::set<std::string> accounts() const { return keyring.accounts("com.quillmark.agent"); }

    static agent_config::AgentConfigInput input(std::string base, std::optional<std::string> key = std::nullopt,
                                                std::string env = "OPENAI_API_KEY", std::string provider = "openai") {
        return {provider, "gpt-test", std::move(base), std::move(env), std::move(key), std::nullopt};
    }

    keyring::Fixture keyring;
    testing_shell::TempDir home;
};

}  // namespace agent_test
