#pragma once
// The plugins' stored OAuth sign-ins. This build has no plugin sign-in yet: nothing is stored.

#include <optional>
#include <string>
#include <string_view>

namespace plugins::tokens {

struct Tokens {
    std::string access_token;
};

// The plugin's stored sign-in, or none.
std::optional<Tokens> load(std::string_view plugin_id);

// Removes the plugin's sign-in from memory and the credential store; never fails.
void forget(std::string_view plugin_id);

}  // namespace plugins::tokens
