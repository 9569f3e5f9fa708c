#include "integrations/claude_statusline.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "integrations/agent_cleanup.hpp"
#include "integrations/agent_integrations.hpp"
#include "integrations/ai_integrations.hpp"
#include "integrations/config_edit.hpp"
#include "integrations/integration_config.hpp"
#include "integrations/integration_scripts.hpp"
#include "integrations/json_scan.hpp"
#include "integrations/mcp_edit.hpp"
#include "support/child_process.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace claude_statusline {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view RELAY_MARK = "quillmark-statusline";

fs::path script_path(const fs::path& dir) { return dir / "hooks" / "quillmark-statusline.py"; }
fs::path chain_path(const fs::path& dir) { return dir / "hooks" / "quillmark-statusline.chain"; }

// Runs `python3 -c ""` with its output discarded; whether it exited with status 0.
bool runs_empty_program(const std::string& python) {
    child_process::Command command;
    command.program = python;
    command.args = {"-c", ""};
    command.output = child_process::Output::Null;
    auto child = child_process::spawn(command, child_process::Input::Null);
    if (!child) return false;
    auto status = child_process::wait(child->pid);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The settings text, or none when there is no file. A file that is there but cannot be read (no
// permission, a pipe, not UTF-8) is refused with the reader's sentence: writing a new one over it
// would replace what the user has.
Result<std::optional<std::string>> read_settings(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>();
    return std::optional<std::string>(TRY(integration_config::read_text(file)));
}

Result<json::Value> parse_settings(const fs::path& file, std::string_view text) {
    auto parsed = json_scan::parse(text);
    if (!parsed) return fail(file.string() + ": " + parsed.error());
    return std::move(*parsed);
}

// Only "statusLine" changes; every other byte (a byte order mark, line ends, order, number forms)
// stays as the user has it. A new file, or one in the form the session hooks write (see
// integration_config::pretty), is written whole in that form: spliced, it would differ from it,
// and the hooks would rewrite it at every start.
Result<void> write_settings(const fs::path& file, const std::optional<std::string>& text, const json::Value& document,
                            const json::Value& updated, const plugins::mcp_servers::TextEdit& edit) {
    std::string edited = !text || *text == integration_config::pretty_as(document, *text)
                             ? integration_config::pretty_as(updated, text.value_or(""))
                             : TRY(plugins::mcp_servers::edit_keeping_bom(*text, edit));
    return integration_config::write_config_with(file, edited, integration_config::Backup::Yes);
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
    auto text = TRY(read_settings(file));
    auto document = text ? TRY(parse_settings(file, *text)) : json::Value::object();
    if (!document.is_object()) return fail("settings must be an object");
    auto status_line = document.find("statusLine");
    const bool present = status_line != document.end();
    if (present && !status_line->is_object()) return fail("statusLine must be an object");
    std::string previous;
    if (present)
        if (auto command = status_line->find("command"); command != status_line->end() && command->is_string())
            previous = utf8::trim(command->get_ref<const std::string&>());
    if (previous == relay) return {};
    TRY(integration_config::writable(file));  // before the chain file: a refusal writes nothing

    if (previous.empty())
        (void)remove_file(chain_path(dir));
    else if (previous.find(RELAY_MARK) == std::string::npos)
        TRY(files::replace(chain_path(dir), previous));

    const json::Value ours = {{"type", "command"}, {"command", relay}};
    const bool typed = present && status_line->value("type", json::Value()) == json::Value("command");
    json::Value updated = document;
    if (present) {
        updated["statusLine"]["command"] = relay;
        updated["statusLine"]["type"] = "command";
    } else {
        updated["statusLine"] = ours;
    }
    return write_settings(file, text, document, updated, [&](std::string_view body) -> Result<std::string> {
        if (!present) return plugins::mcp_edit::set_json(body, {}, "statusLine", ours);
        auto out = TRY(plugins::mcp_edit::set_json(body, {"statusLine"}, "command", relay));
        if (typed) return out;
        return plugins::mcp_edit::set_json(out, {"statusLine"}, "type", "command");
    });
}

Result<void> uninstall(const fs::path& dir) {
    auto file = dir / "settings.json";
    {
        auto lock = integration_config::lock_path(file);
        // Refused when unreadable: the relay's files must not go while the settings still run it.
        auto text = TRY(read_settings(file));
        auto document = text ? TRY(parse_settings(file, *text)) : json::Value();
        auto status_line = document.is_object() ? document.find("statusLine") : document.end();
        if (text && status_line != document.end() && status_line->is_object()) {
            auto command = status_line->find("command");
            if (command != status_line->end() && command->is_string() &&
                command->get_ref<const std::string&>().find(RELAY_MARK) != std::string::npos) {
                auto chain = integration_config::read_text(chain_path(dir));
                std::string previous(chain ? utf8::trim(*chain) : std::string_view());
                json::Value updated = document;
                if (previous.empty())
                    updated.erase("statusLine");
                else
                    updated["statusLine"]["command"] = previous;
                TRY(write_settings(file, text, document, updated, [&](std::string_view body) {
                    if (previous.empty()) return plugins::mcp_edit::remove_json(body, {}, "statusLine");
                    return plugins::mcp_edit::set_json(body, {"statusLine"}, "command", previous);
                }));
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
