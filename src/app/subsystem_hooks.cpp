#include "app/subsystem_hooks.hpp"

#include <mutex>

#include "agent/launch_environment.hpp"
#include "app/cli/command_link.hpp"
#include "debug/app_mcp_shutdown.hpp"
#include "documents/commands.hpp"
#include "documents/create.hpp"
#include "documents/open.hpp"
#include "integrations/agent_config_cleanup.hpp"
#include "integrations/agent_integrations.hpp"
#include "integrations/claude_statusline.hpp"
#include "plugins/apps/app_mcp_sessions.hpp"
#include "plugins/commands/disconnect.hpp"
#include "plugins/commands/plugin_commands.hpp"
#include "plugins/files/file_documents.hpp"
#include "plugins/files/terminal_registry.hpp"
#include "plugins/gateway/calls.hpp"
#include "plugins/gateway/canvas.hpp"
#include "terminal/hooks.hpp"
#include "terminal/jsonl.hpp"
#include "terminal/pane_snapshot.hpp"
#include "terminal/pty.hpp"
#include "testing/test_browser.hpp"
#include "testing/test_output.hpp"

namespace app_hooks {

void register_all() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Each subsystem that fills a hook of another adds its registration here.
        pty::hooks::update([](pty::hooks::Hooks& h) {
            h.plugin_calls_release = plugins::calls::release_terminal;
            h.canvas_release = plugins::canvas::release_terminal;
            h.test_output = pty::test_output::create;
            h.test_browser_configure = test_browser::configure;
            h.test_browser_release = test_browser::release;
            h.path_with_command = launch_requests::path_with_command;
            h.install_integrations = [] {
                agent_integrations::install_once();
                claude_statusline::install_once();
            };
            h.launch_environment = agent_env::process_env::launch_environment;
            h.jsonl_decoder = pty::jsonl::make_decoder;
            h.app_mcp_end_terminal = plugins::app_mcp_sessions::end_terminal;
            h.busy_panes = session_report::snapshot::busy_panes;
            h.snapshot_capture = [](app::AppHandle, const pty::hooks::PaneList& panes) {
                return session_report::snapshot::capture(panes);
            };
        });
        // Applications' MCP servers end with the program.
        app_mcp_shutdown::set(plugins::app_mcp_sessions::end_all, plugins::app_mcp_sessions::end_all_waiting);
        // The gateway finds the calling terminal through the registry.
        plugins::terminal::set_registry({pty::session_for_pid, pty::session_exists});
        // The removal of agent integrations also takes the bridge entries out of agents and clients.
        agent_config_cleanup::set_disconnect_agents(plugins::disconnect_agents_errors);
        // Document views live on the gateway's port.
        documents::commands::set_gateway_origin(plugins::gateway_origin);
        // Agents' file tools open files in document panes and create them from providers' blanks.
        plugins::file_documents::set_hooks(
            [](const std::string& project, const std::string& session, const std::string& path,
               const std::string& bytes) { return documents::open::request_open(project, session, path, bytes); },
            [](const std::string& extension) -> Result<plugins::file_documents::Template> {
                auto blank = documents::create::template_for(extension);
                if (!blank) return blank.release_error();
                return plugins::file_documents::Template{std::move(blank->bytes), std::move(blank->provider_name)};
            });
    });
}

}  // namespace app_hooks
