#pragma once
// The own provider's summary (`AgentEnv`): what the page shows before opening an own-agent
// terminal, what the launch check hands the agent, and what commit-message proposals use; and
// whether those proposals need set-up first. The key
// travels inside the system only; the page's JSON never carries it.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace agent_env {

enum class KeySource { None, Saved, Variable, LocalPlaceholder };

struct AgentEnv {
    std::string api_key_env = "OPENAI_API_KEY";
    bool key_available = false;
    std::optional<std::string> base_url;
    std::optional<std::string> model;
    std::optional<std::string> provider;
    std::optional<std::string> key;  // never serialised
    KeySource key_source = KeySource::None;

    // The key a request may send: none for the "local" placeholder of keyless local servers.
    std::optional<std::string> real_key() const {
        return key_source == KeySource::LocalPlaceholder ? std::nullopt : key;
    }
};
void to_json(nlohmann::ordered_json& j, const AgentEnv& env);

Result<AgentEnv> get_agent_env();

// Whether commit-message proposals need the AI provider set up first (page command
// "ai_summary_setup_required"): Claude Code chosen without its consent needs it; another chosen
// tool does not; with none chosen, the own provider needs a key unless it is on this computer.
Result<bool> ai_summary_setup_required();

}  // namespace agent_env
