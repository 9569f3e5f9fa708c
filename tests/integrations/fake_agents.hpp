#pragma once
// Fake codex, claude and gemini programs in the temporary home's ".local/bin" (found through the
// extended search path). Each answers its status command, logs its arguments (one a line), its
// environment, its working folder and its standard input into a log folder of its own, then runs the
// test's body. The log paths are written into the script: a Claude Code run gets a cleared
// environment.

#include <filesystem>
#include <string>

#include "cli_fixture.hpp"
#include "support/fs.hpp"

namespace fake_agents {

namespace fs = std::filesystem;

inline constexpr const char* CODEX_SIGNED_IN = "Logged in using ChatGPT";
inline constexpr const char* CLAUDE_SIGNED_IN =
    R"({"loggedIn": true, "authMethod": "claude.ai", "subscriptionType": "max"})";

inline fs::path log_dir(const cli_fixture::Home& h, const std::string& tool) { return h.root() / ("log-" + tool); }

inline std::string logged(const cli_fixture::Home& h, const std::string& tool, const std::string& what) {
    return files::read_all(log_dir(h, tool) / what).value_or("<missing>");
}

// `status` is what the status command prints; `body` runs after the logging (its output is the
// reply). A body that prints a fixed text: `reply(...)`. `app_server` answers Codex's "app-server".
inline fs::path install(const cli_fixture::Home& h, const std::string& tool, const std::string& status,
                        const std::string& body, const std::string& app_server = "exit 3") {
    const fs::path log = log_dir(h, tool);
    fs::create_directories(log);
    const std::string l = "'" + log.string() + "/";
    return cli_fixture::script(h.home() / ".local/bin" / tool,
                               "case \"$1 $2\" in\n"
                               "  'login status'|'auth status'|'--version ') printf '%s\\n' '" +
                                   status +
                                   "'; exit 0;;\n"
                                   "  'app-server ') " +
                                   app_server +
                                   "\n    exit;;\n"
                                   "esac\n"
                                   "printf '%s\\n' \"$@\" > " +
                                   l +
                                   "argv'\n"
                                   "env > " +
                                   l +
                                   "env'\n"
                                   "pwd > " +
                                   l +
                                   "cwd'\n"
                                   "cat > " +
                                   l + "stdin'\n" + body);
}

// A body that prints `text` as it stands and exits with `status`.
inline std::string reply(const std::string& text, int status = 0) {
    return "cat <<'QM_REPLY'\n" + text + "\nQM_REPLY\nexit " + std::to_string(status);
}

}  // namespace fake_agents
