#pragma once
// Whether one of the three driven tools is installed, where its configuration folder is and whether
// a login is present. It starts the tool once with a short status command (12 s at most) and
// otherwise only reads files and the environment: it never signs in, sends a prompt or changes the
// tool's configuration, and it never fails (a check that cannot be made is a "check-failed" row).

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "integrations/ai_runtime.hpp"

namespace ai_detection {

inline constexpr std::string_view LOGIN_FOUND = "Existing login found. Verify access before using it.";
inline constexpr std::string_view SIGN_IN =
    "Sign in with the official CLI using this configuration folder, then scan again.";

// Status, kind of login and the sentence for the user.
struct AuthState {
    std::string status;  // "not-installed", "check-failed", "signed-out", "session-detected", "api-key-required"
    std::optional<std::string> auth_kind;  // "subscription" or "api-or-custom"
    std::string message;
};

struct AiLogin {
    std::optional<std::string> plan;  // the subscription plan Claude Code reports
    bool subscription = false;
};

struct AiService {
    std::string id;
    std::string name;
    std::optional<std::string> cli_path;
    std::string home_path;
    bool local_setup = false;
    AuthState state;
    std::optional<AiLogin> login;
    AiRuntime runtime;
};
// Keys in order: id, name, cliPath, homePath, localSetup, status, authKind, message, login, runtime.
void to_json(nlohmann::ordered_json& out, const AiService& service);

AiService detect(std::string_view provider, const AiRuntime& runtime);

// The first JSON object in a tool's output, starting at some "{" (whatever follows it is not read),
// that has one of `keys`.
std::optional<nlohmann::json> first_object_with(std::string_view text, std::initializer_list<std::string_view> keys);

// The first JSON value in Claude Code's output, starting at some "{", that has the key "loggedIn".
std::optional<nlohmann::json> claude_status(std::string_view text);

// "claude.ai", or "oauth_token" without ANTHROPIC_AUTH_TOKEN or ANTHROPIC_BASE_URL set non-empty.
bool claude_subscription(const nlohmann::json& status);

}  // namespace ai_detection
