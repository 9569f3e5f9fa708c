#include "plugins/app_cancel.hpp"

namespace plugins::app_cancel {

// No application calls run in this build, so there is nothing to register or cancel.
Guard begin(std::optional<std::string_view>, const nlohmann::json&, files::Fd) { return {}; }

void cancel(std::optional<std::string_view>, const nlohmann::json&) {}

}  // namespace plugins::app_cancel
