#include "documents/serve.hpp"

namespace documents::serve {

std::optional<Response> serve(const std::optional<std::filesystem::path>&, std::string_view, std::string_view,
                              std::string_view, const std::vector<std::pair<std::string, std::string>>&,
                              std::string_view, std::optional<std::string_view>) {
    return std::nullopt;  // no document providers in this build yet
}

}  // namespace documents::serve
