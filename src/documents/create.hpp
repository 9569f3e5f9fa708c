#pragma once
// Blank documents for agents: the first bytes of a new file of a provider-handled type come from a
// template that an installed provider ships. Types that run code when opened are never created.

#include <string>
#include <utility>

#include "support/result.hpp"

namespace documents::create {

struct Template {
    std::string bytes;
    std::string provider_name;
};

// `extension` with or without leading dots, in any case. Built-in providers are preferred.
Result<Template> template_for(const std::string& extension);

}  // namespace documents::create
