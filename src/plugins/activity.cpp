#include "plugins/activity.hpp"

namespace plugins::activity {

void record(const callers::Caller&, std::optional<std::string_view>, std::optional<std::string_view>,
            const nlohmann::json&, const nlohmann::json&, std::string_view) {}  // no contact memory yet

}  // namespace plugins::activity
