#pragma once
// The provider connection test: one GET of the base URL + "/models" with the key that applies, in
// this order of preference: a typed key; the saved key when the tested settings are the saved ones;
// the variable the saved settings name. Every outcome is a result, never a command failure.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace agent_config::connection {

struct AgentTestResult {
    bool ok = false;
    std::string message;
    std::vector<std::string> models;
};
void to_json(nlohmann::ordered_json& j, const AgentTestResult& result);

inline constexpr std::size_t MAX_MODELS = 300;
inline constexpr std::chrono::milliseconds TIMEOUT{10000};

AgentTestResult fail(std::string message);

AgentTestResult test_agent_connection(std::string base_url, std::string api_key_env, std::optional<std::string> api_key,
                                      std::optional<bool> use_saved, std::optional<std::string> provider);
// The same with another overall limit for the request.
AgentTestResult test_within(std::chrono::milliseconds timeout, std::string base_url, std::string api_key_env,
                            std::optional<std::string> api_key, std::optional<bool> use_saved,
                            std::optional<std::string> provider);

// The model ids of a provider's answer: "data", else "models", each element's "id", else "name";
// the first MAX_MODELS, sorted.
std::vector<std::string> model_ids(const nlohmann::json& answer);

}  // namespace agent_config::connection
