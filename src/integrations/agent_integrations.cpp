/*
 * Installs session hooks, extensions and plugins into the configuration folders of coding agents
 * found on this machine. install visits pi, opencode and then the hook_targets rows, skips tools
 * without a folder and collects one outcome for each tool it tries. For a hook tool, the script is
 * written first, then its entry file is read, completed by add_entries and written back under one
 * lock. install_once wraps this with the home and removal checks, which install itself does not
 * make.
 */
#include "integrations/agent_integrations.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "integrations/agent_cleanup.hpp"
#include "integrations/integration_config.hpp"
#include "integrations/integration_scripts.hpp"
#include "integrations/json_scan.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace agent_integrations {
namespace fs = std::filesystem;
namespace {

// An error, such as a parent folder that cannot be read, counts as no directory instead of
// throwing.
bool is_dir(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

fs::path env_or(const EnvLookup& env, const char* name, fs::path fallback) {
    auto value = env(name);
    return value ? *value : fallback;
}

// Grouped needs a timeout, because it is dereferenced here without a check. With 10 the result is
// {"hooks":[{"type":"command","command":"...","timeout":10}]}. The explicit array() matters: the
// JSON library turns a braced list of string-keyed pairs into an object.
json::Value new_entry(HookLayout layout, const std::string& command, std::optional<int> timeout) {
    switch (layout) {
        case HookLayout::Grouped:
            return {
                {"hooks", json::Value::array({{{"type", "command"}, {"command", command}, {"timeout", *timeout}}})}};
        case HookLayout::Command: return {{"command", command}};
        case HookLayout::Bash: return {{"type", "command"}, {"bash", command}, {"timeoutSec", 10}};
    }
    return {};
}

// The target's entries added to (or repaired in) the parsed entry file.
Result<void> add_entries(json::Value& document, const HookTarget& target, const std::string& command) {
    // A wrong type at any level is refused rather than replaced, so the user's data is not
    // overwritten. The document may be half changed by then, but install_target returns before
    // writing it.
    if (!document.is_object()) return fail("agent settings must be an object");
    if (target.layout != HookLayout::Grouped && !document.contains("version")) document["version"] = 1;
    if (!document.contains("hooks")) document["hooks"] = json::Value::object();
    auto& hooks = document["hooks"];
    if (!hooks.is_object()) return fail("hooks must be an object");
    for (const auto& event : hook_events(target)) {
        if (!hooks.contains(event)) hooks[event] = json::Value::array();
        auto& list = hooks[event];
        if (!list.is_array()) return fail(event + " must be an array");
        bool present = false;
        // Recognition goes by the script marker, not the exact command, so an entry with another
        // path to the script also counts and no second one is added.
        for (const auto& element : list) present = present || runs_session_script(element);
        if (!present) {
            list.push_back(new_entry(target.layout, command, target.timeout));
        } else if (target.layout == HookLayout::Grouped && target.agent != "codex") {
            for (auto& element : list) {
                if (!element.is_object() || !element.contains("hooks") || !element["hooks"].is_array()) continue;
                // Only hooks whose command equals ours exactly get the current timeout; the user's
                // own hooks in the same group keep theirs. Reading the member as a JSON value lets
                // a non-string command compare unequal instead of throwing.
                for (auto& hook : element["hooks"])
                    if (hook.is_object() && hook.value("command", json::Value()) == json::Value(command))
                        hook["timeout"] = *target.timeout;
            }
        }
    }
    return {};
}

Result<void> install_target(const HookTarget& target) {
    auto script = target.dir / "hooks" / "quillmark-session.py";
    // The script goes first, so a failure here leaves no entry pointing at a missing file.
    TRY(asset(script, integration_scripts::session_hook()));
    std::string command = python_command(script) + " " + target.agent;
    auto file = target.dir / target.entry_file;
    // Held until the function returns, so the read, change and write form one step for everyone
    // who takes the same lock.
    auto lock = integration_config::lock_path(file);
    json::Value document = json::Value::object();
    std::string text;
    if (present(file)) {
        text = TRY(integration_config::read_text(file));
        auto parsed = json_scan::parse(text);
        // A file that does not parse is reported and left alone. A missing file, in contrast,
        // starts from the empty object above.
        if (!parsed) return fail(file.string() + ": " + parsed.error());
        document = std::move(*parsed);
    }
    TRY(add_entries(document, target, command));
    return integration_config::write_config_with(file, integration_config::pretty_as(document, text),
                                                 integration_config::Backup::Yes);
}

Result<void> install_opencode(const fs::path& dir) {
    TRY(asset(dir / "quillmark-session.js", integration_scripts::opencode_plugin()));
    // With neither file present, tui.jsonc is chosen and register_plugin starts it from "{}". With
    // both present, both get the entry. Each TRY ends the work at the first failure, leaving
    // earlier steps in place.
    bool tui_json = present(dir / "tui.json");
    TRY(register_plugin(dir, tui_json ? "tui.json" : "tui.jsonc", "plugin", "./quillmark-session.js"));
    if (tui_json && present(dir / "tui.jsonc"))
        TRY(register_plugin(dir, "tui.jsonc", "plugin", "./quillmark-session.js"));
    TRY(asset(dir / "quillmark-session" / "tui.js", integration_scripts::OPENCODE_TUI_ENTRY));
    // This file is extended only if it already exists, and it uses another key and names the
    // plugin folder rather than a script.
    if (present(dir / "cli.json")) return register_plugin(dir, "cli.json", "plugins", "./quillmark-session");
    return {};
}

const char* valid_env(const char* name) {
    const char* value = std::getenv(name);
    return value && utf8::valid(value) ? value : nullptr;
}

}  // namespace

std::optional<fs::path> real_env(const char* name) {
    if (const char* value = std::getenv(name)) return fs::path(value);
    return std::nullopt;
}

std::string home_text() {
    // A value that is not valid UTF-8 counts as unset, so the lookup goes on to HOME.
    if (const char* profile = valid_env("USERPROFILE")) return profile;
    if (const char* home = valid_env("HOME")) return home;
    return {};
}

// Every Grouped row must carry a timeout, since new_entry and add_entries dereference it. The
// environment overrides here name the tool's folder itself, except for gemini, whose rule is in
// gemini_dir.
std::vector<HookTarget> hook_targets(const std::string& home, const EnvLookup& env) {
    fs::path h(home);
    return {
        {h / ".factory", "settings.json", "droid", HookLayout::Grouped, 10},
        {env_or(env, "CLAUDE_CONFIG_DIR", h / ".claude"), "settings.json", "claude", HookLayout::Grouped, 10},
        {gemini_dir(home, env), "settings.json", "gemini", HookLayout::Grouped, 10000},
        {env_or(env, "QWEN_HOME", h / ".qwen"), "settings.json", "qwen", HookLayout::Grouped, 10000},
        {env_or(env, "CODEX_HOME", h / ".codex"), "hooks.json", "codex", HookLayout::Grouped, 10},
        {env_or(env, "COPILOT_HOME", h / ".copilot"), "hooks/quillmark.json", "copilot", HookLayout::Bash,
         std::nullopt},
        {env_or(env, "GROK_HOME", h / ".grok"), "hooks/quillmark.json", "grok", HookLayout::Grouped, 10},
        {env_or(env, "CURSOR_CONFIG_DIR", h / ".cursor"), "hooks.json", "cursor", HookLayout::Command, std::nullopt},
    };
}

// These names become the keys under "hooks". A name added here is filled in by add_entries on the
// next install, also in files that already hold the other events.
std::vector<std::string> hook_events(const HookTarget& target) {
    switch (target.layout) {
        case HookLayout::Command: return {"sessionStart", "beforeSubmitPrompt"};
        case HookLayout::Bash: return {"sessionStart", "userPromptSubmitted"};
        case HookLayout::Grouped:
            if (target.agent == "claude" || target.agent == "codex" || target.agent == "grok")
                return {"SessionStart", "UserPromptSubmit", "Stop"};
            return {"SessionStart"};
    }
    return {};
}

fs::path gemini_dir(const std::string& home, const EnvLookup& env) {
    auto base = env("GEMINI_CLI_HOME");
    // The variable replaces the home, not the tool folder: /opt/g gives /opt/g/.gemini. A relative
    // value such as g is ignored and the real home is used.
    return (base && base->is_absolute() ? *base : fs::path(home)) / ".gemini";
}

fs::path pi_dir(const std::string& home, const EnvLookup& env) {
    return env_or(env, "PI_CODING_AGENT_DIR", fs::path(home) / ".pi" / "agent");
}

fs::path opencode_dir(const std::string& home, const EnvLookup& env) {
    return env_or(env, "XDG_CONFIG_HOME", fs::path(home) / ".config") / "opencode";
}

std::string python_command(const fs::path& script) {
    std::string path = utf8::lossy(script.string());
    std::string out = "python3 '";
    for (char c : path) {
        // A single-quoted shell string cannot contain a quote, so the string is closed, an escaped
        // quote added and the string reopened: /o'b/x.py becomes '/o'\''b/x.py'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

Result<void> asset(const fs::path& path, std::string_view text) {
    if (!path.has_parent_path()) return fail("missing parent");
    TRY(integration_config::writable(path));  // a linked tool folder must not take our files out of home
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(files::os_error(ec.value()));
    // Equal content ends here without a write. A file that is missing or cannot be read falls
    // through to the replacement.
    if (auto current = files::read_all(path); current && *current == text) return {};
    return files::replace(path, text);
}

Result<void> register_plugin(const fs::path& folder, const std::string& name, const std::string& key,
                             const std::string& entry) {
    auto file = folder / name;
    auto lock = integration_config::lock_path(file);
    // The lock above is taken before this read, so an entry added by another holder of the lock is
    // not lost when the whole text is written back.
    std::string text = present(file) ? TRY(integration_config::read_text(file)) : "{}";
    auto added = integration_config::add_plugin(text, key, entry);
    if (!added) return fail(file.string() + ": " + added.error());
    return integration_config::write_config_with(file, *added, integration_config::Backup::Yes);
}

// Looks at the entry itself and one level down in its "hooks", no deeper. The marker is a
// substring test ending in a dot, so quillmark-session.py matches and quillmark-sessions.py does
// not.
bool runs_session_script(const json::Value& entry) {
    auto runs = [](const json::Value& item) {
        if (!item.is_object()) return false;
        for (const char* key : {"command", "powershell", "bash"}) {
            auto it = item.find(key);
            if (it != item.end() && it->is_string() &&
                it->get_ref<const std::string&>().find(SCRIPT_MARKER) != std::string::npos)
                return true;
        }
        return false;
    };
    if (runs(entry)) return true;
    if (!entry.is_object()) return false;
    auto hooks = entry.find("hooks");
    if (hooks == entry.end() || !hooks->is_array()) return false;
    for (const auto& hook : *hooks)
        if (runs(hook)) return true;
    return false;
}

// A failed tool does not stop the following ones. The caller must make sure that home is not
// empty.
Outcomes install(const std::string& home) {
    Outcomes outcomes;
    EnvLookup env = real_env;
    if (auto pi = pi_dir(home, env); is_dir(pi))
        outcomes.push_back(asset(pi / "extensions" / "quillmark-session.ts", integration_scripts::pi_extension()));
    if (auto opencode = opencode_dir(home, env); is_dir(opencode)) outcomes.push_back(install_opencode(opencode));
    for (const auto& target : hook_targets(home, env))
        if (is_dir(target.dir)) outcomes.push_back(install_target(target));
    return outcomes;
}

void install_once() {
    static std::once_flag once;  // a terminal opened meanwhile waits for the first run
    // Failed outcomes are only printed and the flag still counts as done, so this process does not
    // try again. Only an exception leaving the lambda would let the next call repeat the run.
    std::call_once(once, [] {
        std::string home = home_text();
        if (home.empty() || agent_cleanup::removed(home)) return;
        for (const auto& outcome : install(home))
            if (!outcome) std::fprintf(stderr, "[quillmark integrations] %s\n", outcome.error().c_str());
    });
}

}  // namespace agent_integrations
