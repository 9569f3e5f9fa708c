#pragma once
// The user-added MCP clients and whether each still carries this installation's bridge entry.
// User-added clients are not part of this build yet: the list is empty, so a bridge started with a
// registration is admitted by nobody.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace plugins::clients {

struct ClientStatus {
    std::string id;
    bool registered = false;
};

Result<std::vector<ClientStatus>> list(const std::filesystem::path& plugins_dir, std::string_view bridge_path);

}  // namespace plugins::clients
