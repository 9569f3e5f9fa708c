#pragma once
// View-backed tool calls: the registry of calls whose tool has a view, each call's view state as
// its pane reports it, the wait for the view to settle after the plugin's answer, and the result
// the agent receives with what the view reported added.
//
// A call: registered (running, upstream running, retained) -> upstream finished -> completed; its
// pane moves open_views/opened/closed/retained. It leaves the registry when it is idle (completed,
// released, no open pane) and more than MAX_IDLE idle calls exist, or when its terminal ends.
// Holders of the shared call go on using it after that.
//
// Locks: the registry's mutex and each call's state mutex. A call's state lock may be held while
// the registry's is taken, never the reverse; no lock is held while an event is posted. The
// canvas and reload mutexes are taken alone.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace plugins::calls {

inline constexpr std::size_t MAX_IDLE = 64;
inline constexpr std::size_t RENDER_LIMIT = 30000;  // Unicode scalar values of one report
inline constexpr auto SETTLE_QUIET = std::chrono::milliseconds(400);
inline constexpr auto SETTLE_LIMIT = std::chrono::seconds(20);
inline constexpr auto UNOPENED_LIMIT = std::chrono::seconds(10);

struct State {
    std::optional<std::chrono::steady_clock::time_point> context_at;
    std::optional<nlohmann::json> context;
    std::uint64_t open_views = 0;
    bool opened = false;
    bool input = false;
    bool closed = false;
    bool retained = true;
    bool running = true;
    bool upstream_running = true;
};

struct Call {
    Call(std::string plugin, std::optional<std::string> terminal, std::optional<std::string> agent, nlohmann::json tool)
        : terminal(std::move(terminal)), agent(std::move(agent)), plugin(std::move(plugin)), tool(std::move(tool)) {}

    std::optional<std::string> terminal;
    std::optional<std::string> agent;
    std::string plugin;
    nlohmann::json tool;

    std::mutex canvas_mutex;
    std::optional<std::string> canvas;  // the bound canvas id (canvas.hpp)
    std::mutex reload_mutex;
    std::shared_ptr<const nlohmann::json> reload;  // a refreshed view resource for the next page load

    std::mutex state_mutex;
    State state;
    std::condition_variable changed;
    std::atomic<bool> terminal_closed{false};
};

// What the view did by the time the call settled.
struct Settled {
    std::optional<nlohmann::json> context;
    bool opened = false;
};

std::pair<std::string, std::shared_ptr<Call>> start(std::string plugin, std::optional<std::string> terminal,
                                                    std::optional<std::string> agent, nlohmann::json tool);
std::shared_ptr<Call> get(std::string_view id);
// Takes the call out of the registry at once (a call whose first canvas binding failed).
void drop(std::string_view id);

// (plugin id, terminal id or "").
std::pair<std::string, std::string> key(const Call& call);
nlohmann::json text(std::string text);
std::string render(const nlohmann::json& context);

// One event of the call's pane: "input", "opened", "closed", "context", "retained", "released".
Result<void> view_event(Call& call, std::string_view event, const nlohmann::json& payload);

void upstream_finished(Call& call);
// Waits for the view after the plugin answered: until its reports pause for SETTLE_QUIET, its pane
// closes, SETTLE_LIMIT passes, or UNOPENED_LIMIT passes without a pane.
Settled settle(Call& call);
void complete(Call& call);

std::optional<nlohmann::json> take_pending(const std::string& plugin, const std::optional<std::string>& terminal);

// The agent's result: the plugin's, with the pending report and this call's report (or the
// not-on-screen text) appended. A result that is neither an object nor null passes unchanged.
nlohmann::json compose(nlohmann::json result, const std::optional<nlohmann::json>& pending,
                       const std::optional<Settled>& settled, std::string_view name, bool has_output_schema);

void trim_closed();
void release_terminal(const std::string& terminal);

// A context is present and its structuredContent.shapes is an empty array.
bool has_empty_context(Call& call);

// Calls registered; for tests.
std::size_t registered();

}  // namespace plugins::calls
