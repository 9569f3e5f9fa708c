#pragma once
// Browser-test observation: every terminal child gets a --require of the preload script in
// NODE_OPTIONS, the frame endpoint's URL and a token of its own; Node test processes post
// screenshots and actions there, which reach the page as "test-browser-<id>" events.
//
// State: ENDPOINT, set once by the first configure with the outcome of start (a failure is kept
// and repeated, never retried); SESSIONS, token -> (terminal id, relay), under its own mutex, held
// only for one insert, one removal scan or one look-up. Lifecycle of a token: configure issues it
// (after releasing the id's earlier ones) -> release (terminal ended, killed, reopened) drops it.

#include <string>
#include <string_view>

#include "core/shell.hpp"
#include "support/result.hpp"

namespace pseudo_terminal {
class Environment;
}

namespace test_browser {

inline constexpr std::string_view SCRIPT_FOLDER = "integrations/testing-v1";
inline constexpr unsigned WORKERS = 4;

// Prepares observation for a new terminal and adds its four variables to `env`; on failure `env`
// is unchanged.
Result<void> configure(app::AppHandle app, const std::string& session_id, pseudo_terminal::Environment& env);

// Drops every token of the terminal; an id without one is no error.
void release(const std::string& session_id);

// Opens the endpoint: "http://127.0.0.1:{port}/frame", or the operating system's error text. Its
// workers close a connection from another account on the machine as soon as they accept it.
Result<std::string> start(app::AppHandle app);

// Serves one accepted connection to its end (204 or 400) and closes it.
void handle_connection(int fd, app::AppHandle app);

// The NODE_OPTIONS text for the preload script at `path` after `existing`, or "unsupported preload path".
Result<std::string> node_options(std::string_view existing, std::string_view path);

// The built-in preload scripts, by file name, in the order they are written.
struct Script {
    std::string_view name;
    std::string_view text;
};
const Script* scripts();
inline constexpr unsigned SCRIPT_COUNT = 3;

}  // namespace test_browser
