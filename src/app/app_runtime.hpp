#pragma once
// The program's spine: the fixed start-up order, the set-up step, and the handlers that react to
// the desktop shell for the life of the process (window events, run events, later launches).
// The shell itself lives in src/shell/ and is reached only through the Host interface below.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell.hpp"
#include "support/result.hpp"

namespace app_runtime {

inline constexpr std::string_view PRODUCT_NAME = "Quillmark";
inline constexpr std::string_view VERSION = QUILLMARK_VERSION;
inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr int MAIN_WIDTH = 1280;
inline constexpr int MAIN_HEIGHT = 800;

// The page's content security policy, byte for byte.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' asset: data: blob: https: "
    "test-frame: http://test-frame.localhost; style-src 'self' 'unsafe-inline'; script-src 'self' "
    "'wasm-unsafe-eval'; font-src 'self' asset: data:; frame-src 'self' data: blob: http://127.0.0.1:* "
    "http://localhost:* http://*.localhost:*; media-src 'self' data: blob:; worker-src 'self' blob:; "
    "object-src 'none'; base-uri 'self'; form-action 'none'";

inline constexpr std::string_view WEBVIEW_FLAG_VARIABLE = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr std::string_view WEBVIEW_FLAG = "--disable-features=msEdgeFluentOverlayScrollbar";

// The value the web-view flag variable gets, from its current value (nothing when unset or not
// valid UTF-8).
std::string webview_flag_value(const char* current);
void ensure_webview_flag();

// A later launch of the program: its argument list (program name first) and working folder.
using SecondLaunch = std::function<void(std::vector<std::string> args, std::string cwd)>;
void second_launch(std::vector<std::string> args, std::string cwd);

struct WindowEvent {
    enum class Kind { Focus, FileDrop, Destroyed, Other };
    Kind kind = Kind::Other;
    bool focused = false;
    std::vector<std::string> paths;  // dropped paths as the system gave them (any bytes)
};
void on_window_event(app::AppHandle app, std::string_view label, const WindowEvent& event);

// The dropped paths that are valid UTF-8, in the order given.
std::vector<std::string> utf8_paths(const std::vector<std::string>& raw);

enum class RunEvent { ExitRequested, Exit };
void on_run_event(app::AppHandle app, RunEvent event);

// The set-up step: called once on the main thread when the event loop starts.
void setup(app::AppHandle app);

// Page command `exit_app`: stops the application MCP servers and ends the process with status 1.
void exit_app(app::AppHandle app);

// The desktop shell as start-up configures and runs it.
class Host {
public:
    virtual ~Host() = default;
    // Registers, in order: single-instance forwarding, the set-up step, the "test-frame" scheme,
    // the opener, the dialogs, the SQL facility, the page command handler and the window events.
    virtual void configure(SecondLaunch on_second_launch) = 0;
    // Builds the application context (configuration and page-file table); runs on its own thread.
    virtual Result<void> build_context() = 0;
    // Builds the application. Returns false when another instance runs and has been handed this
    // launch: the process then ends with status 0.
    virtual Result<bool> build_app() = 0;
    // Runs the event loop: calls `setup` once when it starts, then never returns.
    [[noreturn]] virtual void run(std::function<void(app::AppHandle)> setup) = 0;
};

// Start-up in its fixed order. Returns only when the process is not to start.
void run(Host& host, int argc, char** argv);

}  // namespace app_runtime
