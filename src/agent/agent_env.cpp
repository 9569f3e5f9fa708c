/*
 * Turns the saved settings into one AgentEnv and decides from it whether commit-message proposals
 * still need set-up. The settings are read first, then the base URL is validated, and only then is
 * a key looked for: the saved one, the environment variable, and last the placeholder for keyless
 * servers. A failing read, URL check or key lookup is passed up as an error, not as an empty
 * summary.
 */
#include "agent/agent_env.hpp"

#include <cstdlib>

#include "agent/agent_config.hpp"
#include "agent/endpoint.hpp"
#include "integrations/ai_integrations.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace agent_env {

void to_json(nlohmann::ordered_json& j, const AgentEnv& env) {
    j = nlohmann::ordered_json{{"apiKeyEnv", env.api_key_env},
                               {"keyAvailable", env.key_available},
                               {"baseUrl", json::or_null(env.base_url)},
                               {"model", json::or_null(env.model)},
                               {"provider", json::or_null(env.provider)}};
}

Result<AgentEnv> get_agent_env() {
    const nlohmann::json config = TRY(agent_config::try_read_config());
    auto text = [&](const char* key) { return agent_config::text_member(config, key); };
    auto model = text("model");
    auto base = text("baseUrl");
    // Settings without both a model and a base URL count as not set up: the defaults go back, with
    // no key and OPENAI_API_KEY as the variable even if the file names another.
    if (!model || !base || utf8::trim(*model).empty() || utf8::trim(*base).empty()) return AgentEnv{};

    AgentEnv env;
    env.base_url = TRY(agent_config::endpoint::validate_base_url(*base));
    env.api_key_env = text("apiKeyEnv").value_or(std::string(agent_config::DEFAULT_KEY_ENV));
    env.model = model;
    env.provider = text("provider");

    auto saved = TRY(agent_config::credentials::read(config));
    if (saved && !saved->empty()) {
        env.key = std::move(saved);
        env.key_source = KeySource::Saved;
    } else if (const char* value = std::getenv(env.api_key_env.c_str()); value && *value && utf8::valid(value)) {
        env.key = std::string(value);
        env.key_source = KeySource::Variable;
    } else {
        // Only a JSON true counts; the text "true" or a number is ignored.
        auto optional = config.find("keyOptional");
        bool key_optional = optional != config.end() && optional->is_boolean() && optional->get<bool>();
        if (key_optional || agent_config::endpoint::is_loopback_url(*env.base_url)) {
            env.key = "local";
            env.key_source = KeySource::LocalPlaceholder;
        }
    }
    env.key_available = env.key.has_value();
    return env;
}

Result<bool> ai_summary_setup_required() {
    IntegrationConfig config = TRY(ai_integrations::read_config_at(ai_integrations::config_path()));
    if (config.commit_provider == "claude" && !ai_integrations::has_claude_consent(config)) return true;
    if (TRY(ai_integrations::selected_cli())) return false;

    AgentEnv env = TRY(get_agent_env());
    if (env.key && !utf8::trim(*env.key).empty()) return false;
    // A loopback URL gets here only with a blank key, such as a saved one of spaces, because
    // get_agent_env fills in "local" when it finds none.
    return !env.base_url || !agent_config::endpoint::is_loopback_url(*env.base_url);
}

}  // namespace agent_env
