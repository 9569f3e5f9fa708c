#include "integrations/claude_statusline.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "integrations/agent_cleanup.hpp"
#include "integrations/agent_integrations.hpp"
#include "integrations/ai_integrations.hpp"
#include "integrations/integration_config.hpp"
#include "integrations/integration_scripts.hpp"
#include "integrations/json_scan.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

extern char** environ;

namespace claude_statusline {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view RELAY_MARK = "quillmark-statusline";

fs::path script_path(const fs::path& dir) { return dir / "hooks" / "quillmark-statusline.py"; }
fs::path chain_path(const fs::path& dir) { return dir / "hooks" / "quillmark-statusline.chain"; }

// Runs `python3 -c ""` with its output discarded; whether it exited with status 0.
bool runs_empty_program(const std::string& python) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char arg_c[] = "-c", arg_empty[] = "";
    std::string program = python;
    char* argv[] = {program.data(), arg_c, arg_empty, nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The settings document, or none when the file cannot be read; a reader's failure is "{path}: {message}".
Result<std::optional<json::Value>> read_settings(const fs::path& file) {
    auto text = integration_config::read_text(file);
    if (!text) return std::optional<json::Value>();
    auto parsed = json_scan::parse(*text);
    if (!parsed) return fail(file.string() + ": " + parsed.error());
    return std::optional<json::Value>(std::move(*parsed));
}

Result<void> write_settings(const fs::path& file, const json::Value& document) {
    return integration_config::write_config_with(file, integration_config::pretty(document),
                                                 integration_config::Backup::Yes);
}

}  // namespace

std::vector<fs::path> claude_dirs() {
    std::vector<fs::path> dirs = {fs::path(agent_integrations::home_text()) / ".claude"};
    // The Claude Code folder the provider settings point at, when they read and it resolves.
    if (auto settings = ai_integrations::read_config_at(ai_integrations::config_path()))
        if (auto folder = settings->runtime("claude").config_home("claude"); folder && *folder != dirs.front())
            dirs.push_back(*folder);
    return dirs;
}

bool python_available() {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    for (;;) {
        auto colon = rest.find(':');
        auto python = fs::path(rest.substr(0, colon)) / "python3";
        struct stat st {};
        if (::stat(python.c_str(), &st) == 0 && S_ISREG(st.st_mode) && runs_empty_program(python.string())) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

Result<void> install(const fs::path& dir) {
    auto script = script_path(dir);
    TRY(agent_integrations::asset(script, integration_scripts::statusline_relay()));
    std::string relay = agent_integrations::python_command(script);

    auto file = dir / "settings.json";
    auto lock = integration_config::lock_path(file);
    auto document = TRY(read_settings(file)).value_or(json::Value::object());
    if (!document.is_object()) return fail("settings must be an object");
    json::Value status_line = document.value("statusLine", json::Value{{"type", "command"}});
    if (!status_line.is_object()) return fail("statusLine must be an object");
    auto command = status_line.find("command");
    std::string previous(command != status_line.end() && command->is_string()
                             ? utf8::trim(command->get_ref<const std::string&>())
                             : std::string_view());
    if (previous == relay) return {};

    if (previous.empty())
        (void)remove_file(chain_path(dir));
    else if (previous.find(RELAY_MARK) == std::string::npos)
        TRY(files::replace(chain_path(dir), previous));

    status_line["type"] = "command";
    status_line["command"] = relay;
    document["statusLine"] = std::move(status_line);
    return write_settings(file, document);
}

Result<void> uninstall(const fs::path& dir) {
    auto file = dir / "settings.json";
    {
        auto lock = integration_config::lock_path(file);
        auto document = TRY(read_settings(file));
        if (document && document->is_object() && document->contains("statusLine")) {
            auto& status_line = (*document)["statusLine"];
            auto command = status_line.is_object() ? status_line.find("command") : status_line.end();
            if (command != status_line.end() && command->is_string() &&
                command->get_ref<const std::string&>().find(RELAY_MARK) != std::string::npos) {
                auto chain = integration_config::read_text(chain_path(dir));
                std::string previous(chain ? utf8::trim(*chain) : std::string_view());
                if (previous.empty())
                    document->erase("statusLine");
                else
                    status_line["command"] = previous;
                TRY(write_settings(file, *document));
            }
        }
    }
    TRY(remove_file(dir / "hooks" / "quillmark-statusline.ps1"));
    TRY(remove_file(script_path(dir)));
    TRY(remove_file(chain_path(dir)));
    return remove_file(dir / "quillmark-usage.json");
}

Result<void> remove_file(const fs::path& path) { return files::remove_file(path); }

void install_once() {
    static std::once_flag once;  // a terminal opened meanwhile waits for the first run
    std::call_once(once, [] {
        std::vector<fs::path> dirs;
        for (const auto& dir : claude_dirs()) {
            std::error_code ec;
            if (fs::is_directory(dir, ec)) dirs.push_back(dir);
        }
        // Checked before python3 is tried, so a machine without Claude Code starts no process here.
        if (dirs.empty() || agent_cleanup::removed(agent_integrations::home_text()) || !python_available()) return;
        for (const auto& dir : dirs)
            if (auto installed = install(dir); !installed)
                std::fprintf(stderr, "[quillmark integrations] %s\n", installed.error().c_str());
    });
}

}  // namespace claude_statusline
