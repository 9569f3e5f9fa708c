#include "plugins/clients.hpp"

namespace plugins::clients {

Result<std::vector<ClientStatus>> list(const std::filesystem::path&, std::string_view) {
    return std::vector<ClientStatus>{};  // no user-added clients in this build yet
}

}  // namespace plugins::clients
