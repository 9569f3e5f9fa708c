#include "app/ipc_channel.hpp"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "app/command_handler.hpp"
#include "app/shell_permissions.hpp"

namespace ipc_channel {

std::optional<Refusal> refusal(std::string_view method, std::optional<std::string_view> origin, std::string_view name) {
    if (method != "POST") return Refusal{405, "Commands must be sent with POST"};
    if (origin && *origin == app::APP_ORIGIN) return std::nullopt;
    // Not the app's own content: the permission set admits no shell command, and the command
    // handler refuses page commands with its sentence for plugin views and document frames.
    if (shell_permissions::is_plugin_command(name)) return Refusal{403, shell_permissions::not_allowed(name)};
    return Refusal{403, std::string(app::PLUGIN_VIEW_REFUSAL)};
}

std::optional<std::string> command_name(std::string_view path) {
    if (!path.starts_with('/') || path.size() < 2) return std::nullopt;
    std::string encoded(path.substr(1));
    // "/" stays a separator, so a decoded name never holds one.
    char* decoded = g_uri_unescape_string(encoded.c_str(), "/");
    if (!decoded) return std::nullopt;
    std::string name(decoded);
    g_free(decoded);
    if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
    return name;
}

void run_guarded(app::CommandCall& call, const std::function<void(app::CommandCall&)>& run) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    call.sink = [deliver = std::move(call.sink), answered](app::Answer answer) {
        if (!answered->exchange(true)) deliver(std::move(answer));
    };
    app::AnswerSink fallback = call.sink;
    std::string name = call.name;
    try {
        run(call);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[events] command %s failed: %s\n", name.c_str(), e.what());
        fallback(app::Answer::error(e.what()));
    } catch (...) {
        std::fprintf(stderr, "[events] command %s failed\n", name.c_str());
        fallback(app::Answer::error("The command " + name + " failed"));
    }
}

}  // namespace ipc_channel
