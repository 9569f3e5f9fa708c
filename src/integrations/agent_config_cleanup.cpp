/*
 * Removes the app's entries from other coding agents' configurations and puts them back. The two
 * changing page commands check the calling window, then record the removed state, and only then
 * touch configurations; the uninstaller path goes straight to remove_all. Failures are gathered as
 * texts, so one failed tool does not keep the rest from being handled. The plugin callback is
 * shared state behind a mutex, and remove_all uses it only once it has been registered.
 */
#include "integrations/agent_config_cleanup.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "integrations/agent_cleanup.hpp"
#include "integrations/agent_integrations.hpp"
#include "integrations/claude_statusline.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"

namespace agent_config_cleanup {
namespace fs = std::filesystem;
namespace {

struct Registered {
    std::mutex mutex;  // guards disconnect
    DisconnectAgents disconnect;
};

// A function-local static is built on first use, so registering works even during another file's
// static initialisation.
Registered& registered() {
    static Registered r;
    return r;
}

Result<void> main_window_only(const app::CallingWindow& window) {
    if (window.label != "main") return fail("Only the main app window can change agent configurations.");
    return {};
}

void append_errors(std::vector<std::string>& errors, const agent_integrations::Outcomes& outcomes) {
    for (const auto& outcome : outcomes)
        if (!outcome) errors.push_back(outcome.error());
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const AgentCleanupReport& report) {
    out = {{"errors", report.errors}, {"removed", report.removed}};
}

void set_disconnect_agents(DisconnectAgents disconnect) {
    auto& r = registered();
    std::lock_guard lock(r.mutex);
    r.disconnect = std::move(disconnect);
}

std::vector<std::string> remove_all(const std::string& home, const fs::path& plugins_dir) {
    std::vector<std::string> errors;
    append_errors(errors, agent_cleanup::remove(home, claude_statusline::claude_dirs()));
    DisconnectAgents disconnect;
    {
        // The callback is copied under the lock and called after its release, so one that calls
        // set_disconnect_agents cannot deadlock on the non-recursive mutex.
        auto& r = registered();
        std::lock_guard lock(r.mutex);
        disconnect = r.disconnect;
    }
    if (disconnect) {
        auto more = disconnect(plugins_dir);
        errors.insert(errors.end(), more.begin(), more.end());
    }
    return errors;
}

bool run_from_uninstaller(const std::vector<std::string>& arguments) {
    if (std::find(arguments.begin(), arguments.end(), UNINSTALL_FLAG) == arguments.end()) return false;
    std::string home = agent_integrations::home_text();
    // True means that the flag was given, not that something was removed, so an empty home also
    // answers true.
    if (home.empty()) return true;
    const char* data = std::getenv("XDG_DATA_HOME");
    fs::path plugins = (data ? fs::path(data) : fs::path(home) / ".local" / "share") / paths::APP_ID / "plugins";
    for (const auto& error : remove_all(home, plugins))
        std::fprintf(stderr, "[quillmark uninstall] %s\n", error.c_str());
    std::fflush(stderr);
    return true;
}

bool agent_configs_removed() { return agent_cleanup::removed(agent_integrations::home_text()); }

Result<AgentCleanupReport> agent_configs_remove(app::CallingWindow window) {
    TRY(main_window_only(window));
    std::string home = agent_integrations::home_text();
    // Recorded before the removal because install_once checks it: a later start then does not put
    // the hooks back. If recording fails, nothing is removed.
    TRY(agent_cleanup::set_removed(home, true));
    return AgentCleanupReport{remove_all(home, paths::app_data_dir() / "plugins"), true};
}

Result<AgentCleanupReport> agent_configs_restore(app::CallingWindow window) {
    TRY(main_window_only(window));
    std::string home = agent_integrations::home_text();
    TRY(agent_cleanup::set_removed(home, false));
    AgentCleanupReport report;
    append_errors(report.errors, agent_integrations::install(home));
    if (claude_statusline::python_available()) {
        for (const auto& dir : claude_statusline::claude_dirs()) {
            std::error_code ec;
            // The error-code overload does not throw; a folder that cannot be examined is skipped
            // like a missing one.
            if (!fs::is_directory(dir, ec)) continue;
            if (auto installed = claude_statusline::install(dir); !installed)
                report.errors.push_back(installed.error());
        }
    }
    return report;
}

}  // namespace agent_config_cleanup
