#pragma once
// Whether a catalog application is installed on this machine and how agents would use it, for the
// plugin list and for enabling such a plugin. Never fails: what is not found is not installed.

#include <optional>
#include <string>
#include <string_view>

#include "support/json_fwd.hpp"

namespace plugins::applications {

struct Availability {
    bool installed = false;
    bool can_edit = false;
    bool connected = false;
    std::optional<std::string> driver;  // "mcp" or "none"; none when not connected
    std::string message;
};
void to_json(json::Ordered& out, const Availability& availability);

// 1. a detected application: connected, through its MCP server ("mcp") or not ("none");
// 2. else an office-suite entry ("libreoffice-…") with the suite's program found: installed only;
// 3. else not installed.
Availability availability(std::string_view id);

}  // namespace plugins::applications
