#include "app/command_handler.hpp"

#include <chrono>
#include <cstring>
#include <memory>

#include "debug/watchdog.hpp"
#include "plugins/gateway/gateway.hpp"
#include "support/runtime.hpp"
#include "testing/test_preview.hpp"

namespace app {

namespace {

// Plugin views and document frames are served from loopback http origins. Those of the running
// gateway are named first; any other origin than the page's own is refused with the same sentence,
// so frames are refused also while the gateway is down.
bool from_foreign_origin(const CommandCall& call) {
    return plugins::from_view_origin(call.headers) || call.header("origin") != APP_ORIGIN;
}

bool dispatch_call(CommandCall& call) {
    if (call.body.size() > MAX_BODY_BYTES) {
        call.answer(Answer::error(std::string(BODY_TOO_LARGE)));
        return true;
    }
    return dispatch(call, command_table());
}

}  // namespace

const CommandSpec* find_command(std::string_view name, std::span<const CommandSpec> table) {
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const CommandSpec& row, std::string_view n) { return name_order(row.name, n); });
    if (it == table.end() || it->name.size() != name.size() ||
        std::memcmp(it->name.data(), name.data(), name.size()) != 0)
        return nullptr;
    return &*it;
}

bool dispatch(CommandCall& call, std::span<const CommandSpec> table) {
    const CommandSpec* spec = find_command(call.name, table);
    if (!spec) return false;
    if (spec->work == Work::MainThread) {
        spec->run(call);
        return true;
    }
    // Shared so that a job the runtime cannot start is still answered here.
    auto shared = std::make_shared<CommandCall>(std::move(call));
    auto job = [run = spec->run, shared] { run(*shared); };
    auto started =
        spec->work == Work::InTask ? runtime::spawn(std::move(job)) : runtime::spawn_blocking(std::move(job));
    if (!started) shared->answer(Answer::error(started.error()));
    return true;
}

bool handle_command(CommandCall& call) {
    if (from_foreign_origin(call)) {
        call.answer(Answer::error(std::string(PLUGIN_VIEW_REFUSAL)));
        return true;
    }
    return test_preview::app_invoke(call, dispatch_call);
}

std::string not_found(std::string_view name) {
    std::string out = "Command ";
    out.append(name).append(" not found");
    return out;
}

void pong() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    watchdog::LAST_PONG = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

void app_background_quit_started() {}

Result<void> window_paste(AppHandle app, CallingWindow window) {
    if (!app) return {};
    return app.shell->window_paste(window.label);
}

}  // namespace app
