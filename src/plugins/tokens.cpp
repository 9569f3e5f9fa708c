#include "plugins/tokens.hpp"

namespace plugins::tokens {

// Nothing is stored until plugin sign-in exists.
std::optional<Tokens> load(std::string_view) { return std::nullopt; }

// Nothing is stored until plugin sign-in exists.
void forget(std::string_view) {}

}  // namespace plugins::tokens
