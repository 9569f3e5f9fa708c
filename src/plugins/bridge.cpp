#include "plugins/bridge.hpp"

#include "integrations/agent_integrations.hpp"

namespace plugins::bridge {

std::optional<std::filesystem::path> env(const char* name) { return agent_integrations::real_env(name); }

}  // namespace plugins::bridge
