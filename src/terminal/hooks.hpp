#pragma once
// What terminals call in other subsystems, as callbacks those subsystems register at start-up (no
// include cycles). An empty callback means the subsystem is not part of this build; each call site
// then does nothing, as documented per member.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/shell.hpp"
#include "support/result.hpp"

namespace pseudo_terminal {
class Environment;
}

namespace pty::hooks {

// The per-terminal test-run observer of test observation.
class TestOutput {
public:
    virtual ~TestOutput() = default;
    virtual void push(app::AppHandle app, std::string_view chunk) = 0;
    virtual void finish(app::AppHandle app) = 0;
    // The current test update, or null.
    virtual nlohmann::ordered_json snapshot() = 0;
};

// The JSON-lines decoder of the own agent's output.
class JsonlDecoder {
public:
    virtual ~JsonlDecoder() = default;
    // The terminal text the chunk renders; the "agent-event" payloads it produced are appended to
    // `events` in stream order, for the reader to deliver ahead of that text.
    virtual std::string push(std::string_view chunk, std::vector<std::string>& events) = 0;
};

using TerminalRelease = std::function<void(const std::string& session_id)>;
using PaneList = std::vector<std::pair<std::string, std::optional<std::uint32_t>>>;

struct Hooks {
    // Releases of pty::kill_session, in this order.
    TerminalRelease plugin_calls_release;  // plugins::calls::release_terminal
    TerminalRelease canvas_release;        // plugins::canvas::release_terminal
    TerminalRelease app_mcp_end_terminal;  // plugins::app_mcp_sessions::end_terminal
    TerminalRelease test_browser_release;  // test_browser::release

    // test_browser::configure: adds the browser-test variables to a new terminal's environment.
    std::function<Result<void>(app::AppHandle, const std::string& session_id, pseudo_terminal::Environment&)>
        test_browser_configure;
    // TestObserver::new + TestOutput for a new terminal; none: output is not observed.
    std::function<std::shared_ptr<TestOutput>(const std::string& session_id)> test_output;

    // launch_requests::path_with_command: a terminal's PATH with the program's command folder
    // appended; none: the inherited PATH as it is.
    std::function<std::string(const std::string& path)> path_with_command;

    // agent_integrations::install_once then claude_statusline::install_once; run once, at the first terminal.
    std::function<void()> install_integrations;

    // agent_env::process_env::launch_environment (program, args): the own agent's variables.
    std::function<Result<std::map<std::string, std::string>>(const std::string& program,
                                                             const std::vector<std::string>& args)>
        launch_environment;
    // The JSON-lines decoder for a terminal of the own agent; none: chunks pass through as they are.
    std::function<std::unique_ptr<JsonlDecoder>(const std::string& session_id, bool kill_on_agent_end)> jsonl_decoder;

    // session_report::snapshot::busy_panes: how many of these processes run an agent or a program.
    std::function<std::uint64_t(const std::vector<std::uint32_t>& pids)> busy_panes;
    // session_report::snapshot::capture: writes the reports of these terminals.
    std::function<Result<void>(app::AppHandle, const PaneList& panes)> snapshot_capture;
};

// Changes the registered hooks (copy on write); meant for start-up, safe from any thread.
void update(const std::function<void(Hooks&)>& change);
std::shared_ptr<const Hooks> get();

}  // namespace pty::hooks
