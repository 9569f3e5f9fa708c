// qm-dispatch: the real dispatcher, runtime and event bridge behind a recording shell, driven by
// JSON lines on standard input. See README.md ("Testing") for the line formats.

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "app/app_background.hpp"
#include "app/command_handler.hpp"
#include "app/subsystem_hooks.hpp"
#include "common/events/emit_safe.hpp"
#include "config/config.hpp"
#include "debug/crash.hpp"
#include "debug/watchdog.hpp"
#include "documents/open.hpp"
#include "plugins/apps/app_cancel.hpp"
#include "plugins/apps/app_mcp_sessions.hpp"
#include "plugins/apps/app_mcp_tools.hpp"
#include "plugins/apps/apps.hpp"
#include "plugins/catalog/bridge.hpp"
#include "plugins/catalog/plugin_settings.hpp"
#include "plugins/commands/plugin_commands.hpp"
#include "recording_shell.hpp"
#include "scheduled_tasks/store.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace {

constexpr unsigned EXIT_GRACE_MS = 5000;  // commands such as test_panic never answer

testing_shell::RecordingShell g_shell;
GMainLoop* g_loop = nullptr;
unsigned g_pending = 0;
bool g_input_closed = false;

// Answers and event payloads are re-read as json::Ordered, so a line shows their members in the order
// the program wrote them (json::Value would sort them and hide an order fault).
void write_line(const json::Ordered& line) {
    std::fputs(json::text(line).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void quit_when_done() {
    if (g_input_closed && g_pending == 0) g_main_loop_quit(g_loop);
}

std::string text_member(const json::Value& line, const char* key, const std::string& fallback) {
    auto it = line.find(key);
    return it != line.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Answers from a worker: written on the main thread, in the order they finish.
void write_answer(const json::Value& id, const json::Ordered& outcome) {
    json::Ordered answer{{"id", id}};
    for (const auto& [key, value] : outcome.items()) answer[key] = value;
    (void)runtime::post_main([answer = std::move(answer)] {
        write_line(answer);
        --g_pending;
        quit_when_done();
    });
}

// One request to an application's MCP server for a terminal: {"ok": result} or
// {"err": {"code", "message"}}, the codes and texts the agent tools answer.
json::Ordered app_request(const json::Value& request) {
    using plugins::app_mcp_io::Failure;
    const json::Value caller = request.value("caller", json::Value());
    std::optional<std::string> pid;
    if (caller.is_string()) pid = caller.get<std::string>();
    [[maybe_unused]] auto guard =
        plugins::app_cancel::begin(pid, request.value("requestId", json::Value()), files::Fd());
    auto err = [](const plugins::file_scope::FileError& error) {
        return json::Ordered{{"err", {{"code", error.code}, {"message", error.message}}}};
    };
    auto app = plugins::apps::installed(text_member(request, "app", ""));
    if (!app) return err(app.error());
    if (!app->mcp)
        return err(plugins::file_scope::FileError::make(
            "wrong-driver", app->name + " is driven with quillmark_app_script (its none automation)."));
    auto session = plugins::app_mcp_sessions::session(text_member(request, "terminal", ""), app->id, *app->mcp,
                                                      text_member(request, "folder", ""));
    if (auto* failure = std::get_if<Failure>(&session)) return err(plugins::app_mcp_tools::failed(*failure));
    const auto limit = std::chrono::duration<double>(request.value("timeoutMs", 60000.0) / 1000.0);
    auto answer = std::get<0>(session)->request(text_member(request, "method", ""),
                                                request.value("params", json::Value::object()), limit);
    if (auto* failure = std::get_if<Failure>(&answer)) return err(plugins::app_mcp_tools::failed(*failure));
    return json::Ordered{{"ok", json::Ordered::parse(std::get<json::Value>(answer).dump())}};
}

void handle_line(const std::string& text) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) return;
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) {
        write_line({{"error", parsed ? "expected a JSON object" : parsed.error()}});
        return;
    }
    const json::Value& line = *parsed;
    if (auto close = line.find("close"); close != line.end() && close->is_string()) {
        g_shell.close_webview(close->get<std::string>());
        // What the window-event handler does when "main" is destroyed.
        if (*close == "main") watchdog::main_window_destroyed();
        return;
    }
    if (auto focus = line.find("focus"); focus != line.end() && focus->is_string()) {
        (void)g_shell.window_focus(focus->get<std::string>());
        // What the window-event handler does when "main" gains the focus.
        if (*focus == "main") app_background::returned(app::AppHandle{&g_shell});
        return;
    }
    if (auto load = line.find("child_load"); load != line.end() && load->is_string()) {
        // A page load that a child web view's page starts (a link, a redirect).
        auto played = g_shell.child_page_load(load->get<std::string>(), text_member(line, "url", ""));
        if (!played) write_line({{"error", played.error()}});
        return;
    }
    if (auto open = line.find("open"); open != line.end() && open->is_string()) {
        g_shell.open_webview(open->get<std::string>());
        return;
    }
    // Services that start-up's set-up step starts, started on request so that a run without its own
    // HOME writes nothing.
    if (auto init = line.find("init"); init != line.end() && *init == "config") {
        config::init(app::AppHandle{&g_shell});
        return;
    }
    if (auto init = line.find("init"); init != line.end() && *init == "plugins") {
        plugins::init(app::AppHandle{&g_shell});
        return;
    }
    if (auto init = line.find("init"); init != line.end() && *init == "scheduled-tasks") {
        scheduled_tasks::init(app::AppHandle{&g_shell});
        return;
    }
    if (auto init = line.find("init"); init != line.end() && *init == "gateway") {
        app::AppHandle app{&g_shell};
        auto dir = plugins::plugins_dir(app);
        auto served = dir ? plugins::bridge::serve(app, *dir) : Result<void>(dir.release_error());
        if (!served) std::fprintf(stderr, "[plugins] %s\n", served.error().c_str());
        return;
    }
    json::Value id = line.value("id", json::Value());
    if (auto open = line.find("open_document"); open != line.end() && open->is_object()) {
        // What an agent's file tool does: hand a snapshot over on a thread of its own and wait.
        auto bytes = base64::decode(text_member(*open, "bytes64", ""));
        ++g_pending;
        (void)runtime::spawn_blocking([id, open = *open, bytes = bytes ? *bytes : std::string()]() mutable {
            auto opened =
                documents::open::request_open(text_member(open, "project", ""), text_member(open, "terminal", ""),
                                              text_member(open, "path", ""), std::move(bytes));
            json::Ordered answer = opened ? json::Ordered{{"id", id}, {"ok", json::Ordered(*opened)}}
                                          : json::Ordered{{"id", id}, {"err", opened.error()}};
            (void)runtime::post_main([answer] {
                write_line(answer);
                --g_pending;
                quit_when_done();
            });
        });
        return;
    }
    if (auto request = line.find("app_request"); request != line.end() && request->is_object()) {
        // What the application tools do for a terminal once the user allowed the application.
        ++g_pending;
        (void)runtime::spawn_blocking([id, request = *request] { write_answer(id, app_request(request)); });
        return;
    }
    if (auto cancel = line.find("app_cancel"); cancel != line.end() && cancel->is_object()) {
        plugins::app_cancel::cancel(text_member(*cancel, "caller", ""), cancel->value("requestId", json::Value()));
        write_line({{"id", id}, {"ok", nullptr}});
        return;
    }
    app::CommandCall call;
    call.name = text_member(line, "cmd", "");
    if (auto args = line.find("args"); args != line.end()) call.body = json::text(*args);
    // A raw body (a document's bytes) in place of JSON arguments.
    if (auto body = line.find("body64"); body != line.end() && body->is_string()) {
        auto decoded = base64::decode(body->get<std::string>());
        if (!decoded) {
            write_line({{"id", id}, {"error", decoded.error()}});
            return;
        }
        call.body = std::move(*decoded);
    }
    call.window = text_member(line, "window", "main");
    call.webview = text_member(line, "webview", call.window);
    call.from_main_webview = call.webview == call.window;
    call.headers.emplace_back("origin", text_member(line, "origin", std::string(app::APP_ORIGIN)));
    if (auto headers = line.find("headers"); headers != line.end() && headers->is_object())
        for (const auto& [name, value] : headers->items())
            if (value.is_string()) call.headers.emplace_back(name, value.get<std::string>());
    call.app = app::AppHandle{&g_shell};
    call.sink = [id](app::Answer answer) {
        switch (answer.kind) {
            case app::Answer::Kind::Json: write_line({{"id", id}, {"ok", json::Ordered::parse(answer.body)}}); break;
            case app::Answer::Kind::Bytes: write_line({{"id", id}, {"bytes", base64::encode(answer.body)}}); break;
            case app::Answer::Kind::Error: write_line({{"id", id}, {"err", answer.body}}); break;
        }
        --g_pending;
        quit_when_done();
    };
    ++g_pending;
    if (!app::handle_command(call)) call.answer(app::Answer::error(app::not_found(call.name)));
}

}  // namespace

int main() {
    runtime::init_main();
    g_loop = g_main_loop_new(nullptr, FALSE);
    app::AppHandle handle{&g_shell};
    app_hooks::register_all();
    emit_safe::init_main_app(handle);
    emit_safe::MAIN_APP_SET = true;
    // Set-up as start-up does it: the panic hook always, the watchdog when asked for (its pings
    // every 5 s would otherwise interleave with every longer run's output).
    crash::init(handle);
    documents::open::init(handle);
    if (const char* watchdog_on = std::getenv("QM_DISPATCH_WATCHDOG"); watchdog_on && std::string(watchdog_on) == "1")
        watchdog::init_watchdog(handle);
    g_shell.on_child = [](const std::string& line) { write_line(json::Ordered::parse(line)); };
    g_shell.on_emit = [](const testing_shell::Emitted& e) {
        write_line({{"event", e.event}, {"target", e.target}, {"payload", json::Ordered::parse(e.payload)}});
    };

    // Untied, so that reading a command never waits on a flush of answers the caller has not read
    // yet: a caller that writes a burst before reading would otherwise deadlock with the driver.
    std::cin.tie(nullptr);
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) (void)runtime::post_main([line] { handle_line(line); });
        (void)runtime::post_main([] {
            g_input_closed = true;
            runtime::after_ms(EXIT_GRACE_MS, [] { g_main_loop_quit(g_loop); });
            quit_when_done();
        });
    }).detach();

    g_main_loop_run(g_loop);
    runtime::end_main();
    std::fflush(stdout);
    std::_Exit(0);  // pooled and reader threads may still run; skip static destructors
}
