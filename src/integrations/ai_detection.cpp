/*
 * Builds one status row for a provider from its runtime settings. detect resolves the program,
 * runs a single status command and hands the outcome to the reader for that provider: phrases
 * matched in the text for Codex, a JSON object for Claude, and for the rest a successful run
 * followed by a look at the settings folder and environment. Failed lookups and runs end up as a
 * state or an absent login inside the row, so the caller gets no error to handle. No state is kept
 * between calls.
 */
#include "integrations/ai_detection.hpp"

#include <algorithm>
#include <cstdlib>

#include "integrations/ai_cli.hpp"
#include "integrations/ai_gemini.hpp"
#include "integrations/cli_paths.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace fs = std::filesystem;

namespace ai_detection {
namespace {

// Long enough for a slow first start of a Node.js tool, short enough for a settings page scan.
constexpr auto STATUS_LIMIT = std::chrono::seconds(12);

constexpr std::string_view NO_CLI_LOCAL_SETUP =
    "Local setup found, but no runnable CLI. Set its binary path; a desktop login alone cannot be verified here.";
constexpr std::string_view NO_CLI = "CLI not found. Set its binary path or install the official CLI.";
constexpr std::string_view NO_ANSWER = "CLI did not answer. Check its binary path and installation, then scan again.";
constexpr std::string_view CODEX_CONFIG =
    "Codex could not read its configuration. Fix config.toml in this configuration folder, then scan again.";
constexpr std::string_view NOT_UNDERSTOOD =
    "Could not check login. Check the binary path or update the CLI, then scan again.";
constexpr std::string_view CLAUDE_API_KEY =
    "API key found. Verification incurs Anthropic API charges and requires typed consent.";
constexpr std::string_view CLAUDE_NEEDS_KEY =
    "Automatic integration requires ANTHROPIC_API_KEY, not a Free, Pro or Max login. Manual terminal use is unchanged.";

AuthState check_failed(std::string_view message) { return {"check-failed", std::nullopt, std::string(message)}; }

std::string display_name(std::string_view provider) {
    if (provider == "claude") return "Claude Code";
    if (provider == "codex") return "Codex";
    if (provider == "gemini") return "Gemini CLI";
    return std::string(provider);
}

// The fallback only proves that the program starts and answers; its output says nothing about a
// login, so detect then takes that from ai_gemini::read_auth_status.
std::vector<std::string> status_arguments(std::string_view provider) {
    if (provider == "codex") return {"login", "status"};
    if (provider == "claude") return {"auth", "status", "--json"};
    return {"--version"};
}

bool set_non_empty(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The status command's outcome; an error when it could not be built, prepared or run.
Result<ai_cli::RunOutcome> run_status(std::string_view provider, const AiRuntime& runtime, const fs::path& program) {
    auto command = TRY(ai_cli::command(program));
    TRY(runtime.apply(command, provider));
    // With an error code, a missing temporary folder yields an empty path instead of an exception,
    // which would otherwise escape from detect.
    std::error_code ignored;
    command.cwd = fs::temp_directory_path(ignored).string();
    for (auto& argument : status_arguments(provider)) command.args.push_back(std::move(argument));
    // Without input the child is spawned with Input::Null and no writer thread. A timeout comes
    // back as an error, while a nonzero exit is still an outcome, with success false and its
    // output kept for the readers.
    return ai_cli::run(command, std::nullopt, STATUS_LIMIT);
}

AuthState codex_state(const Result<ai_cli::RunOutcome>& run) {
    if (!run) return check_failed(NO_ANSWER);
    // Both streams are searched, so it does not matter which one the tool writes to. The newline
    // between them stops a phrase from matching across the join.
    const std::string text = cli_paths::ascii_lower(run->out + "\n" + run->err);
    auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
    // A login phrase counts only with exit code 0. For example, "Logged in using ChatGPT" gives
    // "subscription", and "Logged in using an API key" gives "api-or-custom". The checks below
    // ignore the exit code.
    if (run->success && (has("logged in using") || has("api key configured -")))
        return {"session-detected", has("logged in using chatgpt") ? "subscription" : "api-or-custom",
                std::string(LOGIN_FOUND)};
    if (has("not logged in")) return {"signed-out", std::nullopt, std::string(SIGN_IN)};
    if (has("error loading configuration") || has("error parsing -c")) return check_failed(CODEX_CONFIG);
    return check_failed(NOT_UNDERSTOOD);
}

std::optional<AiLogin> claude_login(const Result<ai_cli::RunOutcome>& run) {
    if (!run || !run->success) return std::nullopt;
    auto status = claude_status(run->out);
    if (!status) return std::nullopt;
    // The key exists because claude_status returns only objects that have it, so operator[]
    // inserts nothing. The type is tested first because get<bool> throws on a string such as
    // "true".
    const auto& logged_in = (*status)["loggedIn"];
    if (!logged_in.is_boolean() || !logged_in.get<bool>()) return std::nullopt;
    AiLogin login;
    if (auto plan = status->find("subscriptionType");
        plan != status->end() && plan->is_string() && !plan->get_ref<const std::string&>().empty())
        login.plan = plan->get<std::string>();
    login.subscription = claude_subscription(*status);
    return login;
}

}  // namespace

// Each "{" is tried in turn, nested ones included, because a rejected start moves on by one
// character. In `{x} {"a":{"loggedIn":true}}` the first brace does not parse, the second object
// lacks the key at its top level, and the third is returned.
std::optional<nlohmann::json> first_object_with(std::string_view text, std::initializer_list<std::string_view> keys) {
    for (auto at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
        nlohmann::json value;
        // The false turns exceptions off, so a bad start makes sax_parse return false and the loop
        // goes on. The value is new on each pass, so nothing half-built survives.
        nlohmann::detail::json_sax_dom_parser<nlohmann::json> reader(value, false);
        // Not strict: one value is read and whatever follows it is left alone.
        if (!nlohmann::json::sax_parse(text.begin() + at, text.end(), &reader, nlohmann::json::input_format_t::json,
                                       false))
            continue;
        if (value.is_object() && std::any_of(keys.begin(), keys.end(), [&](auto key) { return value.contains(key); }))
            return value;
    }
    return std::nullopt;
}

std::optional<nlohmann::json> claude_status(std::string_view text) { return first_object_with(text, {"loggedIn"}); }

bool claude_subscription(const nlohmann::json& status) {
    auto method = status.find("authMethod");
    // find returns end() when the JSON is not an object, so other kinds of value give false too.
    // The string test must precede get_ref, which throws on a type mismatch.
    if (method == status.end() || !method->is_string()) return false;
    const auto& text = method->get_ref<const std::string&>();
    if (text == "claude.ai") return true;
    return text == "oauth_token" && !set_non_empty("ANTHROPIC_AUTH_TOKEN") && !set_non_empty("ANTHROPIC_BASE_URL");
}

AiService detect(std::string_view provider, const AiRuntime& runtime) {
    AiService service;
    service.id = provider;
    service.name = display_name(provider);
    service.runtime = runtime;
    const fs::path folder = runtime.config_home(provider).value_or(fs::path());
    service.home_path = utf8::lossy(folder.string());
    service.local_setup = cli_paths::is_folder(folder);

    auto program = runtime.resolve(provider);
    // The result has two layers: an error means the lookup itself failed, and an empty optional,
    // tested next, means that no program was found.
    if (!program) {
        service.state = check_failed(program.error());
        return service;
    }
    if (!*program) {
        service.state = {"not-installed", std::nullopt, std::string(service.local_setup ? NO_CLI_LOCAL_SETUP : NO_CLI)};
        return service;
    }
    service.cli_path = utf8::lossy((*program)->string());

    auto run = run_status(provider, runtime, **program);
    if (provider == "claude") {
        service.login = claude_login(run);
        // Claude's state depends on the API key alone, not on the run. A failed run therefore only
        // leaves the login empty, and a subscription login without a key still gives
        // "api-key-required".
        service.state = claude_api::key_available()
                            ? AuthState{"session-detected", "api-or-custom", std::string(CLAUDE_API_KEY)}
                            : AuthState{"api-key-required", std::nullopt, std::string(CLAUDE_NEEDS_KEY)};
    } else {
        if (provider == "codex")
            service.state = codex_state(run);
        else if (run && run->success)
            service.state = ai_gemini::read_auth_status(folder);
        else
            service.state = check_failed(NO_ANSWER);
        // Other states leave the login empty, which to_json writes as null. The plan stays unset
        // because neither reader reports one.
        if (service.state.status == "session-detected")
            service.login = AiLogin{std::nullopt, service.state.auth_kind == "subscription"};
    }
    // The folder may have appeared while the status command ran.
    service.local_setup = cli_paths::is_folder(folder);
    return service;
}

void to_json(nlohmann::ordered_json& out, const AiService& service) {
    nlohmann::ordered_json login = nullptr;
    if (service.login)
        login = nlohmann::ordered_json{{"plan", json::or_null(service.login->plan)},
                                       {"subscription", service.login->subscription}};
    out = nlohmann::ordered_json{
        {"id", service.id},
        {"name", service.name},
        {"cliPath", json::or_null(service.cli_path)},
        {"homePath", service.home_path},
        {"localSetup", service.local_setup},
        {"status", service.state.status},
        {"authKind", json::or_null(service.state.auth_kind)},
        {"message", service.state.message},
        {"login", login},
        {"runtime", service.runtime},
    };
}

}  // namespace ai_detection
