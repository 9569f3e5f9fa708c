/*
 * Builds the page's picture of the provider settings and carries out the changes made there. Each
 * writer takes SELECTION, reads the file afresh, edits its own copy and saves it, so a step that
 * fails before the save leaves the stored settings as they were. view() also works on a copy and
 * combines it with live detection of the three tools. A Claude consent belongs to the runtime it
 * was given for, so changing that runtime or choosing something else clears it.
 */
#include "integrations/ai_setup.hpp"

#include <nlohmann/json.hpp>

#include "integrations/ai_cli.hpp"
#include "integrations/own_thread.hpp"

namespace ai_integrations {
namespace {

bool is_provider(std::string_view id) { return id == "claude" || id == "codex" || id == "gemini"; }

Result<IntegrationConfig> read_settings() { return read_config_at(config_path()); }

}  // namespace

void to_json(nlohmann::ordered_json& out, const IntegrationView& view) {
    out = nlohmann::ordered_json(view.config);
    out["services"] = view.services;
    out["claudeConsentRequired"] = view.claude_consent_required;
    out["claudeApiConsentGranted"] = view.claude_api_consent_granted;
}

Result<IntegrationView> view(IntegrationConfig config) {
    IntegrationView answer;
    answer.claude_api_consent_granted = has_claude_consent(config);
    answer.claude_consent_required = config.commit_provider == "claude" && !answer.claude_api_consent_granted;
    // Hides the choice in this copy only: the file still names claude, so needs_ai_setup() goes on
    // answering true while consent is missing.
    if (answer.claude_consent_required) config.commit_provider.reset();

    // About as long as the slowest detection, not their sum.
    auto codex = on_own_thread([runtime = config.runtime("codex")] { return ai_detection::detect("codex", runtime); });
    auto gemini =
        on_own_thread([runtime = config.runtime("gemini")] { return ai_detection::detect("gemini", runtime); });
    auto claude = ai_detection::detect("claude", config.runtime("claude"));
    // An exception from one detection fails the whole view, whatever the others found.
    try {
        answer.services.push_back(codex.get());
    } catch (...) {
        return fail("Codex detection failed.");
    }
    answer.services.push_back(std::move(claude));
    try {
        answer.services.push_back(gemini.get());
    } catch (...) {
        return fail("Gemini CLI detection failed.");
    }
    answer.config = std::move(config);
    return answer;
}

Result<IntegrationView> detect_ai_services() { return view(TRY(read_settings())); }

Result<bool> needs_ai_setup() {
    IntegrationConfig config = TRY(read_settings());
    return !config.setup_complete || (config.commit_provider == "claude" && !has_claude_consent(config));
}

Result<IntegrationView> save_ai_runtime(std::string id, AiRuntime runtime) {
    auto guard = TRY(SELECTION.lock());
    // Must come before the comparison below, because it normalises the texts in place and the
    // comparison is an exact one on both of them.
    TRY(runtime.validate(id));
    IntegrationConfig config = TRY(read_settings());
    if (runtime != config.runtime(id)) {
        // A changed runtime must be verified again before it is used.
        if (config.commit_provider == id) config.commit_provider.reset();
        if (id == "claude") config.claude_api_consent.reset();
    }
    config.runtimes[id] = std::move(runtime);
    TRY(save(config));
    // The save has already happened, so an error from view() does not undo the new runtime.
    return view(std::move(config));
}

Result<void> finish_ai_setup(bool use_api) {
    auto guard = TRY(SELECTION.lock());
    IntegrationConfig config = TRY(read_settings());
    config.setup_complete = true;
    if (use_api) {
        // The own agent's model endpoint serves the AI features instead of a command-line tool.
        config.commit_provider.reset();
        config.claude_api_consent.reset();
    }
    return save(config);
}

Result<void> connect_ai_service(std::string id, std::optional<std::string> acknowledgement) {
    if (!is_provider(id)) return fail("Unknown AI integration.");
    auto guard = TRY(SELECTION.lock());
    IntegrationConfig config = TRY(read_settings());
    const AiRuntime runtime = config.runtime(id);

    // Detection goes first, so a tool without a session gets detection's own message and no
    // request is sent.
    auto service = ai_detection::detect(id, runtime);
    if (service.state.status != "session-detected") return fail(service.state.message);
    std::optional<std::string_view> typed;
    if (acknowledgement) typed = *acknowledgement;
    std::string reply = TRY(ai_cli::request(id, runtime, VERIFICATION_PROMPT, typed));
    // Compared byte for byte: a reply of "QUILLMARK_OK." fails, and config has not been changed
    // yet.
    if (reply != VERIFICATION_REPLY)
        return fail("CLI did not return the verification response. No integration was changed.");

    if (id == "claude")
        config.claude_api_consent = ClaudeApiConsent::make(runtime);
    else
        config.claude_api_consent.reset();
    config.commit_provider = id;
    config.setup_complete = true;
    return save(config);
}

}  // namespace ai_integrations
