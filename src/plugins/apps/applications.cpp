/*
 * Answers for one catalog id whether its application is present and how agents would drive it. The
 * id goes to app_discovery first, and a match there decides the answer alone. Only then is the
 * office suite looked for, and whatever is left counts as not installed. The record is turned into
 * JSON for the plugin list by the to_json overload.
 */
#include "plugins/apps/applications.hpp"

#include <cstdlib>

#include "integrations/cli_catalog.hpp"
#include "integrations/cli_paths.hpp"
#include "plugins/apps/app_discovery.hpp"
#include "support/json.hpp"

namespace plugins::applications {
namespace fs = std::filesystem;
namespace {

// The office suite has catalog entries but no MCP server of its own.
bool office_suite_installed() {
    // A soffice found as a program ends the search, so the fixed install locations below are
    // checked only when that lookup fails.
    if (cli_catalog::find_program("soffice")) return true;
    std::vector<fs::path> candidates;
    // An unset variable adds no candidate, so with neither set only the macOS bundle path is
    // tested.
    for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)"})
        if (const char* value = std::getenv(variable))
            candidates.push_back(fs::path(value) / "LibreOffice/program/soffice.exe");
    candidates.emplace_back("/Applications/LibreOffice.app/Contents/MacOS/soffice");
    return std::any_of(candidates.begin(), candidates.end(), [](const fs::path& p) { return cli_paths::is_file(p); });
}

}  // namespace

void to_json(json::Ordered& out, const Availability& a) {
    out = json::Ordered{{"installed", a.installed},
                        {"canEdit", a.can_edit},
                        {"connected", a.connected},
                        {"driver", json::or_null(a.driver)},
                        {"message", a.message}};
}

Availability availability(std::string_view id) {
    if (auto app = app_discovery::for_catalog(id)) {
        if (app->mcp)
            return {true, true, true, "mcp",
                    "Installed. Agents use it through its own MCP server; its window opens in a pane beside the "
                    "terminal."};
        return {true, true, true, "none",
                "Installed. Agents use it through its own automation API; its window opens in a pane beside the "
                "terminal."};
    }
    // Reached only for ids that discovery did not match. The prefix is tested first, so other ids
    // never cause a search of the disk for the suite.
    if (id.starts_with("libreoffice-") && office_suite_installed())
        return {true, false, false, std::nullopt, "Installed, but it offers no automation API Quillmark can use."};
    return {false, false, false, std::nullopt,
            "Not found on this computer. Install it separately; Quillmark never installs applications."};
}

}  // namespace plugins::applications
