#pragma once
// The provider settings file, integrations.json in the agent folder: which executable and
// configuration folder each driven tool uses, which one is selected for the system's own AI
// features, whether first-run set-up has finished, and the typed Claude Code billing consent.
//
// Readers take no lock and read the file afresh on every call. Writers hold SELECTION from before
// their read until their answer is built; the file is replaced by a rename, so a reader sees the old
// file or the new one. A file that does not read or parse is never rewritten: it stays as the user
// left it.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "integrations/ai_runtime.hpp"
#include "support/result.hpp"

struct ClaudeApiConsent {
    std::uint32_t version = 1;  // only 1 is valid
    AiRuntime runtime;          // the Claude Code runtime verified when the consent was typed

    static ClaudeApiConsent make(AiRuntime runtime) { return {1, std::move(runtime)}; }
};

struct IntegrationConfig {
    bool setup_complete = false;
    std::optional<std::string> commit_provider;
    std::optional<ClaudeApiConsent> claude_api_consent;
    std::map<std::string, AiRuntime, std::less<>> runtimes;  // by provider id, in byte order

    // The stored runtime of `provider`, or the empty runtime.
    AiRuntime runtime(std::string_view provider) const;
};

// The file's form: "setupComplete", "commitProvider", then "claudeApiConsent" and "runtimes" only
// when present.
void to_json(nlohmann::ordered_json& out, const IntegrationConfig& config);

namespace ai_integrations {

inline constexpr std::string_view CONSENT_REQUIRED =
    "Claude Code API billing consent required. Open Settings → AI providers and type I understand before "
    "verification or use.";
inline constexpr std::string_view UNAVAILABLE = "Integration selection is unavailable.";

// The agent home (USERPROFILE, else HOME, else relative) joined with
// ".fernwick/agent/integrations.json"; computed on every call.
std::filesystem::path config_path();

// The settings at `path`; the defaults when the file does not exist. Errors: "Could not read
// integrations config.", "Invalid integrations config. Fix it before saving.".
Result<IntegrationConfig> read_config_at(const std::filesystem::path& path);

// The exact file text: two-space pretty form, no line feed after the closing brace.
std::string file_text(const IntegrationConfig& config);

// Writes the settings to config_path() through a fresh temporary sibling and a rename. Errors:
// "Could not create integrations config.", "Could not save integrations config.", "Could not
// replace integrations config.".
Result<void> save(const IntegrationConfig& config);

// A version 1 consent bound to the stored Claude Code runtime (or the empty one).
bool has_claude_consent(const IntegrationConfig& config);

struct SelectedCli {
    std::string provider;
    AiRuntime runtime;
};
// The provider selected for the system's own AI features; none when nothing is selected or Claude
// Code is selected without a valid consent.
Result<std::optional<SelectedCli>> selected_cli();

// Refuses a Claude Code selection whose consent is not valid.
Result<void> require_selected_consent();

// The writers' lock. It turns broken for good when a holder ends abnormally (an exception leaves its
// scope); every later writer then fails at once with UNAVAILABLE.
class Selection {
public:
    class Guard {
    public:
        explicit Guard(Selection& owner);
        Guard(Guard&&) = default;
        ~Guard();

    private:
        Selection* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    Result<Guard> lock();

private:
    std::mutex m_mutex;
    bool m_broken = false;  // guarded by m_mutex
};

inline Selection SELECTION;

}  // namespace ai_integrations
