/*
 * Finds an application's program by trying the general program search first and then a list of
 * likely install folders, built in order of preference.
 */
#include "plugins/apps/app_mcp.hpp"

#include <cstdlib>

#include "integrations/cli_catalog.hpp"
#include "integrations/cli_paths.hpp"

namespace plugins::app_mcp {
namespace fs = std::filesystem;

std::optional<fs::path> locate(std::string_view program, std::string_view id, std::string_view name) {
    if (auto found = cli_catalog::find_program(program)) return found;

    std::vector<fs::path> folders;
    auto both = [&](const fs::path& base) {
        folders.push_back(base / name);
        folders.push_back(base / id);
    };
    if (const char* local = std::getenv("LOCALAPPDATA")) both(fs::path(local) / "Programs");
    // An unset variable is skipped, since a path cannot be built from a null pointer.
    for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)"})
        if (const char* value = std::getenv(variable)) both(value);
    folders.push_back("/Applications/" + std::string(name) + ".app/Contents/MacOS");

    // Both places in one folder are tried before the next folder, so a match in an earlier
    // folder's "bin" beats a direct match in a later one.
    for (const auto& folder : folders)
        for (const fs::path& candidate : {folder / program, folder / "bin" / program})
            if (cli_paths::is_file(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace plugins::app_mcp
