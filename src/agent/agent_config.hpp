#pragma once
// The own agent's provider settings: "config.json" in the agent folder, its key in the system
// credential store (service "com.quillmark.agent", one fresh account per saved key, named by the
// file's "apiKeyRef"). Unknown keys of the file survive every save; a legacy plain-text "apiKey" is
// moved into the store by the first read that finds it.
//
// Lock: CONFIG_LOCK (private) serialises every read of the file, with its migration, and every
// save. It is waited for without limit; once a holder ended abnormally while holding it, it is
// broken and every later read and save answers "Agent configuration is busy".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace agent_config {

inline constexpr std::string_view DEFAULT_KEY_ENV = "OPENAI_API_KEY";
inline constexpr std::string_view KEY_OVER_PLAIN_HTTP =
    "API keys are sent only over https:// or to a server on this computer; use an https:// base URL.";

struct AgentConfigInput {
    std::string provider;
    std::string model;
    std::string base_url;
    std::string api_key_env;
    std::optional<std::string> api_key;
    std::optional<bool> key_optional;
};
void from_json(const nlohmann::json& j, AgentConfigInput& input);

struct AgentConfigView {
    std::string provider;
    std::string model;
    std::string base_url;
    std::string api_key_env;
    std::string key_source;  // "saved", "env" or "none"
    std::optional<std::string> key_hint;
};
void to_json(nlohmann::ordered_json& j, const AgentConfigView& view);

// The settings object (empty when there is no file), read under the lock; may migrate a legacy key.
Result<nlohmann::json> try_read_config();

// A key-variable name: [A-Z_][A-Z0-9_]*.
bool valid_env_name(std::string_view name);

// A member's text when it is a string.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key);

// The settings' "apiKeyEnv" when a non-empty string, else OPENAI_API_KEY.
std::string key_env_of(const nlohmann::json& config);

namespace store {
std::filesystem::path path();
}

namespace credentials {
inline constexpr std::string_view SERVICE = "com.quillmark.agent";
// The key saved under "apiKeyRef", else a legacy "apiKey" string, else none.
Result<std::optional<std::string>> read(const nlohmann::json& config);
}  // namespace credentials

// Page commands.
Result<AgentConfigView> get_agent_config();
Result<AgentConfigView> save_agent_config(AgentConfigInput input);

}  // namespace agent_config
