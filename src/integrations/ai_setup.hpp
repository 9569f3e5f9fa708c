#pragma once
// The page commands of the provider settings and the first-run set-up. Readers (detect_ai_services,
// needs_ai_setup) take no lock; the writers hold ai_integrations::SELECTION from before their read
// until their answer is built, detection and the verification request included, so a second writer
// waits and then works on the file the first one left.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "integrations/ai_detection.hpp"
#include "integrations/ai_integrations.hpp"

namespace ai_integrations {

inline constexpr std::string_view VERIFICATION_PROMPT = "Reply with exactly QUILLMARK_OK. Do not use tools.";
inline constexpr std::string_view VERIFICATION_REPLY = "QUILLMARK_OK";

// The page's view of the settings: the file's fields (commitProvider hidden while Claude Code's
// consent is required), the three detected services and the consent flags.
struct IntegrationView {
    IntegrationConfig config;
    std::vector<ai_detection::AiService> services;  // codex, claude, gemini
    bool claude_consent_required = false;
    bool claude_api_consent_granted = false;
};
void to_json(nlohmann::ordered_json& out, const IntegrationView& view);

// Detects Codex and Gemini CLI on two threads of their own while Claude Code is detected on the
// calling thread. Errors: "Codex detection failed.", "Gemini CLI detection failed.".
Result<IntegrationView> view(IntegrationConfig config);

Result<IntegrationView> detect_ai_services();
Result<bool> needs_ai_setup();
Result<IntegrationView> save_ai_runtime(std::string id, AiRuntime runtime);
Result<void> finish_ai_setup(bool use_api);
Result<void> connect_ai_service(std::string id, std::optional<std::string> acknowledgement);

}  // namespace ai_integrations
