/*
 * Takes the process from its first arguments to the event loop and then handles window and run
 * events until it ends. `run` goes through the launches that end early, prepares the environment,
 * and has the host build its context and application before handing it `setup`. `setup` then
 * starts the subsystems with the live application handle. Later launches enter through
 * `second_launch`, and the ways out meet in the shutdown calls of `on_window_event`,
 * `on_run_event` and `exit_app`. Failures during start-up end in `fatal`, with a message on stderr
 * and status 101.
 */
#include "app/app_runtime.hpp"

#include <glib.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_background.hpp"
#include "app/cli/command_link.hpp"
#include "app/cli/launch_requests.hpp"
#include "app/session_end.hpp"
#include "app/subsystem_hooks.hpp"
#include "common/events/emit_safe.hpp"
#include "common/storage/checksum_repair.hpp"
#include "config/config.hpp"
#include "debug/app_mcp_shutdown.hpp"
#include "debug/crash.hpp"
#include "debug/watchdog.hpp"
#include "documents/open.hpp"
#include "integrations/agent_config_cleanup.hpp"
#include "plugins/commands/plugin_commands.hpp"
#include "scheduled_tasks/store.hpp"
#include "support/panic.hpp"
#include "terminal/pty.hpp"
#include "updates/updates.hpp"

namespace app_runtime {
namespace {

// 8 << 20 is 8,388,608 bytes, the 8 MiB named in the panic text below; change both together.
constexpr std::size_t CONTEXT_STACK = 8u << 20;
constexpr int FATAL_STATUS = 101;

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::exit(FATAL_STATUS);
}

// Lives on the stack of `build_context_on_big_stack`. The new thread writes it and the starter
// reads it only after the join, so it needs no lock.
struct ContextJob {
    Host* host;
    Result<void> outcome;
    std::string panic_message;
};

void* build_context_thread(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    // An exception that left a thread's start function would terminate the process without the
    // message, so its text is carried back to the starter instead.
    try {
        job->outcome = job->host->build_context();
    } catch (const std::exception& e) {
        job->panic_message = e.what();
    }
    return nullptr;
}

// Step 7: the context needs more stack than the main thread is guaranteed to have.
void build_context_on_big_stack(Host& host) {
    ContextJob job{&host, {}, {}};
    pthread_attr_t attr;
    pthread_t thread;
    // The chain stops at the first call that fails, so a thread is never created with the default
    // stack size in place of the requested one.
    bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, CONTEXT_STACK) == 0 &&
                   pthread_create(&thread, &attr, build_context_thread, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) panic("unable to create thread with 8MiB stack");
    // The join keeps `job` alive while the thread uses it and makes its results visible here.
    pthread_join(thread, nullptr);
    if (!job.panic_message.empty())
        fatal("error while running application: the generated application context panicked during creation: " +
              job.panic_message);
    if (!job.outcome)
        fatal("error while running application: the generated application context failed during creation: " +
              job.outcome.error());
}

// Calls `command_dir` away from the main thread, so start-up does not wait for it. The result is
// dropped, and the thread is detached because nobody joins it.
void start_command_link_thread() {
    pthread_t thread;
    auto body = [](void*) -> void* {
        launch_requests::command_dir();
        return nullptr;
    };
    if (pthread_create(&thread, nullptr, body, nullptr) != 0) panic("failed to spawn thread");
    pthread_detach(thread);
}

}  // namespace

// Unset gives the flag alone, "--x" gives "--x" followed by a space and the flag, and a value that
// already contains the flag comes back unchanged. Text that is not valid UTF-8 is replaced as a
// whole.
std::string webview_flag_value(const char* current) {
    if (!current || !g_utf8_validate(current, -1, nullptr)) return std::string(WEBVIEW_FLAG);
    std::string value(current);
    if (std::strstr(current, std::string(WEBVIEW_FLAG).c_str())) return value;
    value.push_back(' ');
    value.append(WEBVIEW_FLAG.data(), WEBVIEW_FLAG.size());
    return value;
}

void ensure_webview_flag() {
    std::string name(WEBVIEW_FLAG_VARIABLE);
    std::string value = webview_flag_value(std::getenv(name.c_str()));
    // The last argument, 1, overwrites an existing value; the user's own flags survive because
    // `value` already contains them. `run` does this before the host is configured.
    setenv(name.c_str(), value.c_str(), 1);
}

void second_launch(std::vector<std::string> args, std::string cwd) {
    // The bus delivers on its own schedule; the request and the reveal run on the main thread.
    (void)emit_safe::on_main_app(app::AppHandle{}, [args = std::move(args), cwd = std::move(cwd)](app::AppHandle app) {
        // The request is submitted before the windows are revealed. Both strings and arguments
        // were moved into the closure because it can run after `second_launch` has returned.
        launch_requests::submit(app, args, cwd);
        app_background::reveal(app);
    });
}

std::vector<std::string> utf8_paths(const std::vector<std::string>& raw) {
    std::vector<std::string> out;
    // The length is passed explicitly, so the whole string is checked and a path with a NUL byte
    // inside is dropped as well.
    for (const auto& path : raw)
        if (g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) out.push_back(path);
    return out;
}

void on_window_event(app::AppHandle app, std::string_view label, const WindowEvent& event) {
    switch (event.kind) {
        case WindowEvent::Kind::Focus:
            // Only gaining focus counts, and only on the main window; focus on another window
            // leaves background mode as it is.
            if (event.focused && label == MAIN_WINDOW) app_background::returned(app);
            break;
        case WindowEvent::Kind::FileDrop:
            // A drop with no valid path left sends no event to the page.
            if (auto paths = utf8_paths(event.paths); !paths.empty())
                emit_safe::emit_bg(app, "os-file-drop", std::move(paths));
            break;
        case WindowEvent::Kind::Destroyed:
            if (label != MAIN_WINDOW) break;
            watchdog::main_window_destroyed();  // no page can answer pings any more
            // Closing the main window ends the program. Windows left open save their terminals'
            // histories and close first; the terminals then end with the program.
            if (session_end::ending()) break;
            if (app && app.shell->window_labels().size() > 1)
                session_end::begin(app);
            else
                pty::commands::pty_cleanup_all();
            break;
        case WindowEvent::Kind::Other: break;
    }
}

void on_run_event(app::AppHandle, RunEvent event) {
    switch (event) {
        case RunEvent::ExitRequested:
            // This call is made here, again on `Exit` and in `exit_app`, so one process can reach
            // it more than once.
            app_mcp_shutdown::run_on_exit();
            // When a session end is running, the terminals are left alone until the exit is
            // requested; otherwise the main window's `Destroyed` branch has its own call for them.
            if (session_end::ending()) pty::commands::pty_cleanup_all();
            break;
        case RunEvent::Exit:
            app_mcp_shutdown::run_on_exit();
            // The wait has a limit: if it runs out, a line is logged and the exit goes on, so a
            // stuck terminal can't hold the process.
            if (!pty::commands::wait_for_cleanup(std::chrono::milliseconds(session_end::TERMINALS_END_MS)))
                std::fprintf(stderr, "[session] terminals still ending after %u ms\n", session_end::TERMINALS_END_MS);
            // Comes last, after the servers' shutdown and the wait for the terminals.
            updates::install::launch_pending();
            break;
    }
}

void setup(app::AppHandle app) {
    // `run` has already made this call on the way here, so registering must bear being done twice.
    app_hooks::register_all();
    // The handle is stored before the flag that announces it is set, and both come before the
    // subsystems below, which may emit events.
    emit_safe::init_main_app(app);
    emit_safe::MAIN_APP_SET = true;
    crash::init(app);
    watchdog::init_watchdog(app);
    config::init(app);
    plugins::init(app);
    documents::open::init(app);
    scheduled_tasks::init(app);
    session_end::install(app);
    start_command_link_thread();
}

void exit_app(app::AppHandle app) {
    app_mcp_shutdown::run_on_exit();
    // If the shell's exit returns, or there is no handle, the lines below still end the process
    // with the same status.
    if (app) app.shell->exit(1);
    std::fflush(stdout);
    std::fflush(stderr);
    // `_Exit` skips exit handlers and does not flush stdio, hence the two flushes before it.
    std::_Exit(1);
}

void run(Host& host, int argc, char** argv) {
    // Step 1: the uninstaller's flag removes what the program added to other tools, then ends the
    // process before any window or running instance is involved. The hooks come first: the bridge
    // entries' removal is one of them.
    app_hooks::register_all();
    // True means that the uninstaller's work is done; `run` returns and the caller ends the
    // process.
    if (agent_config_cleanup::run_from_uninstaller(launch_requests::own_arguments())) return;
    // Step 2: the version or the help ends the process before any window-system work.
    if (launch_requests::print_info()) {
        std::fflush(stdout);
        std::_Exit(0);
    }
    // This launch's own request is queued before the shell is configured, so it is already waiting
    // when the application starts.
    launch_requests::queue_startup();
    (void)argc;
    (void)argv;
    ensure_webview_flag();
    // Covers the steps up to the built application; the event loop below runs outside this
    // handler.
    try {
        host.configure(second_launch);
        migrations::checksum_repair_setup();  // before the SQL facility can open the database
        build_context_on_big_stack(host);
        auto built = host.build_app();
        if (!built) fatal("error while running application: " + built.error());
        // Success holding false is not an error: `built` tells whether building worked, `*built`
        // whether this process is the one to go on.
        if (!*built) {
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(0);  // another instance has this launch
        }
    } catch (const PanicException& e) {
        fatal(std::string("[launch] ") + e.what());
    }
    host.run(setup);
}

}  // namespace app_runtime
