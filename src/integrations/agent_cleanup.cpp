/*
 * Removes plugin entries, hook entries and session scripts from the configuration folders of
 * several coding agents. remove calls remove_pass twice with one shared visited set; a pass
 * deletes a single extension file, cleans the plugin lists and works through the hook targets,
 * whose entry files go to clean_entry_file or are deleted. Results are collected as outcomes, so a
 * failure in one place does not stop the others. The marker functions stand apart: remove neither
 * reads nor writes the marker, so recording the removal is the caller's step.
 */
#include "integrations/agent_cleanup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "integrations/claude_statusline.hpp"
#include "integrations/integration_config.hpp"
#include "integrations/json_scan.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"

namespace agent_cleanup {
namespace fs = std::filesystem;
using agent_integrations::HookLayout;
using agent_integrations::runs_session_script;
namespace {

// Only ENOENT counts as missing. After another stat failure, such as a denied folder, the caller
// goes on to the read, which can report the problem instead of the file passing for clean.
bool missing(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

struct PluginList {
    const char* file;
    const char* key;
    const char* entry;
};
constexpr PluginList OPENCODE_LISTS[] = {
    {"tui.json", "plugin", "./quillmark-session.js"},
    {"tui.jsonc", "plugin", "./quillmark-session.js"},
    {"cli.json", "plugins", "./quillmark-session"},
};

Result<void> clean_opencode(const fs::path& dir) {
    for (const auto& list : OPENCODE_LISTS) {
        auto file = dir / list.file;
        // Kept in a local to the end of the iteration, so it spans the check, the read and the
        // write.
        auto lock = integration_config::lock_path(file);
        if (missing(file)) continue;
        auto text = TRY(integration_config::read_text(file));
        auto removed = integration_config::remove_plugin(text, list.key, list.entry);
        if (!removed) return fail(file.string() + ": " + removed.error());
        if (*removed != text)
            TRY(integration_config::write_config_with(file, *removed, integration_config::Backup::Yes));
    }
    // Reached only after the lists were handled without an error; otherwise a list could still
    // name a script that is gone.
    TRY(remove_file(dir / "quillmark-session.js"));
    TRY(remove_file(dir / "quillmark-session" / "tui.js"));
    (void)::rmdir((dir / "quillmark-session").c_str());  // only when empty; failures do not matter
    return {};
}

// Drops our hooks from one event list; whether it changed.
bool clean_list(json::Value& list, HookLayout layout) {
    auto kept = json::Value::array();
    for (auto& element : list) {
        if (layout != HookLayout::Grouped) {
            if (!runs_session_script(element)) kept.push_back(element);
            continue;
        }
        if (element.is_object() && element.contains("hooks") && element["hooks"].is_array() &&
            !element["hooks"].empty()) {
            auto hooks = json::Value::array();
            for (auto& hook : element["hooks"])
                if (!runs_session_script(hook)) hooks.push_back(hook);
            // A group that held nothing but our hooks goes as a whole. One whose hooks array was
            // empty from the start does not get here and is kept.
            if (hooks.empty()) continue;
            element["hooks"] = std::move(hooks);
        }
        kept.push_back(element);
    }
    bool changed = kept != list;
    list = std::move(kept);
    return changed;
}

// Takes our entries out of a strict-JSON entry file. A missing file is clean; one that exists but
// cannot be read or parsed is not.
Result<void> clean_entry_file(const fs::path& file, HookLayout layout) {
    auto lock = integration_config::lock_path(file);
    if (missing(file)) return {};
    auto text = TRY(integration_config::read_text(file));
    auto parsed = json_scan::parse(text);
    if (!parsed) return fail(file.string() + ": " + parsed.error());
    auto& document = *parsed;
    if (!document.is_object() || !document.contains("hooks") || !document["hooks"].is_object()) return {};
    auto& hooks = document["hooks"];
    bool changed = false;
    // Erasing from hooks inside the loop would invalidate its iterator, so the names are noted
    // first. A list that was already empty reports no change and keeps its event.
    std::vector<std::string> emptied;
    for (auto& [event, list] : hooks.items()) {
        if (!list.is_array() || !clean_list(list, layout)) continue;
        changed = true;
        if (list.empty()) emptied.push_back(event);
    }
    if (!changed) return {};
    for (const auto& event : emptied) hooks.erase(event);
    return integration_config::write_config_with(file, integration_config::pretty_as(document, text),
                                                 integration_config::Backup::Yes);
}

void remove_pass(const std::string& home, const agent_integrations::EnvLookup& env, std::set<fs::path>& visited,
                 agent_integrations::Outcomes& outcomes) {
    // The normalized path makes a/./b and a/b one entry, but links are not resolved. For a path
    // seen before, insert gives false in .second, which skips the step.
    if (auto pi = agent_integrations::pi_dir(home, env); visited.insert(pi.lexically_normal()).second)
        outcomes.push_back(remove_file(pi / "extensions" / "quillmark-session.ts"));
    if (auto opencode = agent_integrations::opencode_dir(home, env); visited.insert(opencode.lexically_normal()).second)
        outcomes.push_back(clean_opencode(opencode));
    for (const auto& target : agent_integrations::hook_targets(home, env)) {
        auto file = target.dir / target.entry_file;
        if (!visited.insert(file.lexically_normal()).second) continue;
        // quillmark.json is deleted outright; another entry file is edited, since it may hold
        // entries that are not ours.
        auto clean = file.filename() == "quillmark.json" ? remove_file(file) : clean_entry_file(file, target.layout);
        // If the entry file could not be cleaned, its entries may still run the scripts, so these
        // stay and just the failure is recorded.
        if (clean) {
            outcomes.push_back(remove_file(target.dir / "hooks" / "quillmark-session.ps1"));
            outcomes.push_back(remove_file(target.dir / "hooks" / "quillmark-session.py"));
        }
        outcomes.push_back(std::move(clean));
    }
}

}  // namespace

fs::path marker_path(const std::string& home) { return fs::path(home) / ".fernwick" / "agent" / "agent-hooks-removed"; }

bool removed(const std::string& home) {
    struct stat st {};
    return ::stat(marker_path(home).c_str(), &st) == 0;
}

Result<void> set_removed(const std::string& home, bool flag) {
    auto marker = marker_path(home);
    if (!flag) return remove_file(marker);
    return files::replace(marker, MARKER_TEXT, {{}, files::Perms::KeepOrDefault, true});
}

Result<void> remove_file(const fs::path& path) { return files::remove_file(path); }

agent_integrations::Outcomes remove(const std::string& home, const std::vector<fs::path>& claude_dirs) {
    agent_integrations::Outcomes outcomes;
    std::set<fs::path> visited;
    remove_pass(home, agent_integrations::real_env, visited, outcomes);
    // This lookup finds no variable, so the second pass gets the folders at their defaults.
    remove_pass(
        home, [](const char*) { return std::optional<fs::path>(); }, visited, outcomes);
    for (const auto& dir : claude_dirs) outcomes.push_back(claude_statusline::uninstall(dir));
    return outcomes;
}

}  // namespace agent_cleanup
