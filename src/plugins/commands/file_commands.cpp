/*
 * Lets the main window manage what agents may do with files, in the stored settings and in the
 * running file runtime. Each command checks the window first and takes the runtime's guard through
 * locked(). Where settings, events or the returned state are involved, the guard lives in an inner
 * block, so it is released before any of them is touched. A failed settings write ends the command
 * before the event.
 */
#include "plugins/commands/file_commands.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/events/emit_safe.hpp"
#include "plugins/catalog/plugin_settings.hpp"

namespace plugins::file_commands {

namespace {

Result<void> main_only(const app::CallingWindow& window) {
    if (window.label != "main") return fail("Only the main app window can manage file access.");
    return {};
}

// Turns a failed lock into an ordinary failure that TRY can pass on. The runtime stays locked for
// as long as the caller keeps the guard.
Result<file_runtime::Guard> locked() {
    auto runtime = file_runtime::lock();
    if (!runtime) return fail(std::string(file_scope::POISONED));
    return std::move(*runtime);
}

}  // namespace

Result<void> plugins_sync_workspace(std::vector<file_runtime::TerminalFileScope> terminals,
                                    std::vector<std::string> dirty_paths, app::CallingWindow window) {
    TRY(main_only(window));
    auto runtime = TRY(locked());
    TRY(runtime->sync(std::move(terminals), std::move(dirty_paths)));
    return {};
}

Result<PluginsState> plugins_set_files_access(app::AppHandle app, std::string access, app::CallingWindow window) {
    TRY(main_only(window));
    const auto dir = TRY(plugins_dir(app));
    // Refused before anything is written, so asking for "always" leaves the current mode in place.
    if (access != "off") return fail("File tools are currently available on Windows only.");
    // Saved before the runtime changes: if the save fails, the runtime keeps matching the file.
    TRY(catalog::set_files_access(dir, "off"));
    {
        auto runtime = TRY(locked());
        runtime->set_enabled(false);
        // Withdraws the general consent and the session consents as well as the switch. The
        // per-project grants in the settings are not removed by "off".
        runtime->consent.files_always = false;
        runtime->consent.clear_sessions();
    }
    // Only logged, because the change is already saved and in force.
    if (auto emitted = emit_safe::emit_to_main(app, "plugin-file-access-changed", false); !emitted)
        std::fprintf(stderr, "[plugins] Could not announce file access change: %s\n", emitted.error().c_str());
    return state(dir, std::nullopt);
}

Result<PluginsState> plugin_file_consent_reply(app::AppHandle app, std::string request_id,
                                               file_consent::ConsentDecision decision, app::CallingWindow window) {
    TRY(main_only(window));
    const auto dir = TRY(plugins_dir(app));
    // Copied out of the guarded block, because the subject and project are still needed after the
    // runtime is released.
    std::pair<std::string, std::string> answered;
    {
        auto runtime = TRY(locked());
        answered = TRY(runtime->consent.reply(request_id, decision));
    }
    // Any other decision ends here: nothing is stored and no event is sent.
    if (decision != file_consent::ConsentDecision::Always) return state(dir, std::nullopt);
    const auto& [subject, project_id] = answered;
    // Decides both what is stored and what the event carries: one application and project, with
    // its projectId, or file access "always" with a null projectId.
    const bool app_subject = file_consent::is_app_subject(subject);
    if (app_subject) {
        // Drops the four-character prefix of an application subject; substr would throw on a text
        // shorter than four, so the check above must come first.
        const auto grant = file_consent::grant(subject.substr(4), project_id);
        if (auto stored = catalog::set_app_grant(dir, grant, true); !stored) {
            // The grant was remembered by the reply: take it back so memory matches the settings.
            if (auto runtime = file_runtime::lock()) (*runtime)->consent.app_grants.erase(grant);
            return stored.release_error();
        }
    } else {
        // The general consent is given in memory only once "always" is saved.
        TRY(catalog::set_files_access(dir, "always"));
        auto runtime = TRY(locked());
        runtime->consent.grant_all();
    }
    (void)emit_safe::emit_to_main(app, "plugin-file-consent-granted",
                                  nlohmann::ordered_json{{"projectId", app_subject ? nlohmann::ordered_json(project_id)
                                                                                   : nlohmann::ordered_json()},
                                                         {"subject", subject}});
    return state(dir, std::nullopt);
}

Result<void> plugin_file_permission_reply(std::string request_id, file_permissions::Decision decision,
                                          app::CallingWindow window) {
    TRY(main_only(window));
    auto runtime = TRY(locked());
    // The answer of reply() goes back to the page unchanged, failures included.
    return runtime->permissions.reply(request_id, decision);
}

Result<void> plugin_file_request_seen(std::string request_id, app::CallingWindow window) {
    TRY(main_only(window));
    auto runtime = TRY(locked());
    runtime->consent.mark_seen(request_id);
    return {};
}

Result<PluginsState> plugins_forget_app(app::AppHandle app, std::string id, std::string project_id,
                                        app::CallingWindow window) {
    TRY(main_only(window));
    const auto dir = TRY(plugins_dir(app));
    const auto grant = file_consent::grant(std::move(id), std::move(project_id));
    // Removed from the settings first; if that fails, the grant also stays in memory. The same
    // `grant` value is the key in both places.
    TRY(catalog::set_app_grant(dir, grant, false));
    {
        auto runtime = TRY(locked());
        runtime->consent.app_grants.erase(grant);
    }
    return state(dir, std::nullopt);
}

}  // namespace plugins::file_commands
