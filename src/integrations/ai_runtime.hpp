#pragma once
// One provider's runtime (which executable, which configuration folder) and what it turns into:
// the configuration folder, the child's environment and the program to run. Providers are "claude",
// "codex" and "gemini", compared byte for byte. Stateless; every call reads the environment and the
// disk afresh.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/child_process.hpp"
#include "support/result.hpp"

struct AiRuntime {
    std::string binary_path;  // empty: found automatically
    std::string home_path;    // empty: the provider's default folder

    bool operator==(const AiRuntime&) const = default;

    // The provider's configuration folder: the typed folder (expanded), else the provider's
    // variable (CODEX_HOME, CLAUDE_CONFIG_DIR; GEMINI_CLI_HOME only when absolute), else the
    // folder under the agent home.
    Result<std::filesystem::path> config_home(std::string_view provider) const;

    // Points the child at the configuration folder (GEMINI_CLI_HOME always for "gemini";
    // CODEX_HOME or CLAUDE_CONFIG_DIR only when a folder was typed).
    Result<void> apply(child_process::Command& command, std::string_view provider) const;

    // The program to run; none when the binary path is empty and automatic lookup found nothing.
    Result<std::optional<std::filesystem::path>> resolve(std::string_view provider) const;

    // Normalises both texts in place, then checks that the program resolves and that a typed
    // configuration folder exists.
    Result<void> validate(std::string_view provider);
};

// {"binaryPath", "homePath"}
void to_json(nlohmann::ordered_json& out, const AiRuntime& runtime);
// The same object from the page; a member left out counts as empty.
void from_json(const nlohmann::json& in, AiRuntime& runtime);

namespace ai_runtime {

// "~", "~/…" and "~\…" against the agent home; the result must be absolute:
// "Use an absolute path or ~/ for the configuration folder.".
Result<std::filesystem::path> absolute(std::string_view text);

}  // namespace ai_runtime

namespace claude_api {

// ANTHROPIC_API_KEY is set, valid UTF-8 and not blank.
bool key_available();

}  // namespace claude_api
