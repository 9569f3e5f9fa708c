// The isolated one-shot request: see ai_cli.hpp.
//
// Steps: consent and key (Claude Code) -> program -> workspace -> command -> environment (Claude
// Code: cleared, then the allow-list) -> configuration folder -> arguments -> run -> reply. The
// workspace is removed on every way out.

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "integrations/ai_cli.hpp"
#include "integrations/ai_gemini.hpp"
#include "integrations/ai_gemini_isolation.hpp"
#include "integrations/ai_integrations.hpp"
#include "integrations/ai_runtime.hpp"
#include "integrations/cli_paths.hpp"
#include "integrations/json_scan.hpp"
#include "support/encoding.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"

namespace fs = std::filesystem;

namespace ai_cli {
namespace {

// Compared byte for byte, so "i understand" is refused.
constexpr std::string_view ACKNOWLEDGEMENT = "I understand";
// Counted in bytes after trimming, not in characters.
constexpr std::size_t MAX_REPLY = 4000;
constexpr std::string_view REQUEST_FAILED =
    "CLI request failed. Check your session, CLI version and quota in Settings → AI providers.";

// The only variables a Claude Code run inherits: what finding programs, temporary folders, the home,
// proxies and certificates need, never the user's other settings or secrets.
constexpr std::array<const char*, 24> CLAUDE_INHERITED = {"SystemRoot",   "WINDIR",
                                                          "COMSPEC",      "PATH",
                                                          "PATHEXT",      "TEMP",
                                                          "TMP",          "TMPDIR",
                                                          "HOME",         "USERPROFILE",
                                                          "APPDATA",      "LOCALAPPDATA",
                                                          "PROGRAMFILES", "PROGRAMFILES(X86)",
                                                          "HTTPS_PROXY",  "HTTP_PROXY",
                                                          "ALL_PROXY",    "NO_PROXY",
                                                          "https_proxy",  "http_proxy",
                                                          "no_proxy",     "SSL_CERT_FILE",
                                                          "SSL_CERT_DIR", "NODE_EXTRA_CA_CERTS"};

// No tools, no MCP servers, no settings files, no hooks, no slash commands, no saved session.
constexpr std::array<std::string_view, 15> CLAUDE_ARGS = {"--bare",
                                                          "--print",
                                                          "--output-format",
                                                          "json",
                                                          "--tools",
                                                          "",
                                                          "--strict-mcp-config",
                                                          "--mcp-config",
                                                          R"({"mcpServers":{}})",
                                                          "--setting-sources",
                                                          "",
                                                          "--settings",
                                                          R"({"disableAllHooks":true})",
                                                          "--disable-slash-commands",
                                                          "--no-session-persistence"};

// A read-only sandbox that never asks, with shell, hooks, agents, apps, plugins, notifications, web
// search and project documents off; the prompt comes from standard input ("-").
constexpr std::array<std::string_view, 29> CODEX_ARGS = {"exec",
                                                         "--json",
                                                         "--ephemeral",
                                                         "--ignore-user-config",
                                                         "--ignore-rules",
                                                         "--skip-git-repo-check",
                                                         "--sandbox",
                                                         "read-only",
                                                         "-c",
                                                         R"(approval_policy="never")",
                                                         "-c",
                                                         "features.shell_tool=false",
                                                         "-c",
                                                         "features.unified_exec=false",
                                                         "-c",
                                                         "features.hooks=false",
                                                         "-c",
                                                         "features.multi_agent=false",
                                                         "-c",
                                                         "features.apps=false",
                                                         "-c",
                                                         "features.remote_plugin=false",
                                                         "-c",
                                                         "notify=[]",
                                                         "-c",
                                                         R"(web_search="disabled")",
                                                         "-c",
                                                         "project_doc_max_bytes=0",
                                                         "-"};

// The request's working folder, so the tool never sees the user's project; removed with its
// contents when the request ends, whatever the outcome.
class Workspace {
public:
    static Result<Workspace> create() {
        std::error_code error;
        // The random part gives each request its own folder, so requests running at the same time
        // do not share or delete each other's files.
        fs::path path = fs::temp_directory_path(error) / ("quillmark-ai-" + uuid::v4());
        // The error test comes first, so no folder is made from a path without a valid temporary
        // root. mkdir also fails when the name already exists, which keeps the class from
        // adopting, and later deleting, a folder it did not create.
        if (error || ::mkdir(path.c_str(), 0777) != 0) {
            std::fprintf(stderr, "[ai] creating %s: %s\n", path.c_str(),
                         error ? error.message().c_str() : files::os_error(errno).c_str());
            return fail("Could not create a temporary CLI workspace.");
        }
        return Workspace(std::move(path));
    }
    // The exchange leaves the source with an empty path, which its destructor takes as nothing to
    // remove. Without it, a moved-from object could delete the folder while the new owner still
    // uses it.
    Workspace(Workspace&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    // Only construction transfers ownership, so an object that already owns a folder cannot have
    // its path overwritten and the folder left behind.
    Workspace& operator=(Workspace&&) = delete;
    ~Workspace() {
        // A destructor must not throw, so the error-code overload is used and a failed removal is
        // ignored.
        std::error_code ignored;
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    explicit Workspace(fs::path path) : m_path(std::move(path)) {}
    fs::path m_path;
};

// An acknowledgement, when given, decides alone: a wrong one is refused even if valid consent is
// stored. Only without one is the settings file read, and an error in reading it goes to the
// caller.
Result<void> check_claude_consent(const AiRuntime& runtime, std::optional<std::string_view> acknowledgement) {
    const std::string consent_required(ai_integrations::CONSENT_REQUIRED);
    if (acknowledgement) {
        if (*acknowledgement != ACKNOWLEDGEMENT) return fail(consent_required);
    } else {
        auto config = TRY(ai_integrations::read_config_at(ai_integrations::config_path()));
        const auto& consent = config.claude_api_consent;
        // Consent is tied to the runtime it was given for, so choosing another runtime requires it
        // again, as does any version other than 1.
        if (!consent || consent->version != 1 || consent->runtime != runtime) return fail(consent_required);
    }
    // Tested after consent, so a user who lacks both is asked for consent first.
    if (!claude_api::key_available())
        return fail(
            "Automatic Claude integration requires ANTHROPIC_API_KEY. Claude Free, Pro and Max logins cannot "
            "be used here; manual terminal use is unchanged.");
    return {};
}

// Replaces the command's whole environment, so it must run after command() and before any step
// whose variables should survive. On failure the command is left unchanged.
Result<void> isolate_claude(child_process::Command& command) {
    const char* key = std::getenv("ANTHROPIC_API_KEY");
    // A key made only of whitespace counts as missing. The trimmed text serves this test alone;
    // the child receives the value as it was set.
    if (!key || !utf8::valid(key) || utf8::trim(key).empty())
        return fail("ANTHROPIC_API_KEY is required for automatic Claude integration.");
    child_process::Environment env;
    for (const char* name : CLAUDE_INHERITED)
        if (const char* value = std::getenv(name)) env.set(name, value);
    // Set after the loop so that the extended search path, not the inherited PATH, is the last
    // value given. Otherwise the tool could fail to find programs that the lookup found.
    env.set("PATH", cli_paths::search_path());
    env.set("ANTHROPIC_API_KEY", key);
    env.set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
    command.env = std::move(env);
    return {};
}

// Appends only, because command() may already have put a Node.js entry script first, and that
// script must stay ahead of the tool's own options.
Result<void> add_arguments(child_process::Command& command, std::string_view provider) {
    if (provider == "claude") {
        command.args.insert(command.args.end(), CLAUDE_ARGS.begin(), CLAUDE_ARGS.end());
    } else if (provider == "gemini") {
        for (auto& argument : ai_gemini::draft_args()) command.args.push_back(std::move(argument));
        // Preparing the isolation can fail, and the request then ends before anything is started.
        // Its arguments follow the draft arguments, and its variables are set after the runtime
        // has been applied.
        auto isolation = TRY(ai_gemini_isolation::prepare(ai_gemini_isolation::dir(), ai_gemini_isolation::Run::Draft));
        for (auto& argument : isolation.args) command.args.push_back(std::move(argument));
        for (const auto& [name, value] : isolation.env) command.env.set(name, value);
    } else {
        // Every provider other than claude and gemini lands here, so a new provider needs its own
        // branch.
        command.args.insert(command.args.end(), CODEX_ARGS.begin(), CODEX_ARGS.end());
    }
    return {};
}

// The environment without one variable.
child_process::Environment without(const child_process::Environment& env, std::string_view name) {
    child_process::Environment kept;
    // Builds a new environment from the variables whose names differ, comparing names exactly. The
    // input is not changed, so the caller must assign the result.
    for (const auto& [key, value] : env.vars())
        if (key != name) kept.set(key, value);
    return kept;
}

// The whole output must be one JSON document, as requested with "--output-format json". An
// unreadable document and a reported failure give different messages, since the first points to
// the CLI version and the second to the session or quota.
Result<std::string> claude_reply(std::string_view out) {
    auto document = json_scan::parse(out);
    if (!document) return fail("Unsupported Claude Code response. Update the CLI.");
    auto is_error = document->find("is_error");
    // Only the JSON value false passes. A missing member, true, or a number such as 0 counts as
    // failure, so an unexpected shape is not mistaken for a reply.
    if (!document->is_object() || is_error == document->end() || *is_error != false)
        return fail("Claude Code could not complete the request. Check your session and quota.");
    auto result = document->find("result");
    // A missing or non-text result becomes an empty string here, which reply_of then refuses as an
    // empty draft.
    return result != document->end() && result->is_string() ? result->get<std::string>() : std::string();
}

// The last agent message of the event stream; lines that are not JSON are skipped.
std::string codex_reply(std::string_view out) {
    std::string reply;
    while (!out.empty()) {
        auto end = out.find('\n');
        std::string_view line = out.substr(0, end);
        // The newline is consumed with its line. For "a\nb" the first pass takes "a" and leaves
        // "b"; the second finds no newline, takes "b" and empties the view, which ends the loop.
        out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto event = json_scan::parse(line);
        // The object test must precede value(), which throws on other types. The JSON default
        // keeps a missing or non-string type from throwing too; it merely compares unequal.
        if (!event || !event->is_object() || event->value("type", json::Value()) != "item.completed") continue;
        auto item = event->find("item");
        if (item == event->end() || !item->is_object() || item->value("type", json::Value()) != "agent_message")
            continue;
        // Each later message overwrites the earlier one. If there is none, the reply stays empty
        // and is refused by reply_of.
        if (auto text = item->find("text"); text != item->end() && text->is_string()) reply = text->get<std::string>();
    }
    return reply;
}

// Turns a finished run into a reply or an error. A non-zero exit is handled before any parsing, so
// partial output of a failed run is not returned as a draft.
Result<std::string> reply_of(std::string_view provider, const RunOutcome& run) {
    if (!run.success) {
        // Both streams are passed on, joined by a newline so that the end of one does not run into
        // the start of the other.
        if (provider == "gemini") return fail(ai_gemini::request_error(run.out + "\n" + run.err));
        // The search ignores ASCII case and covers standard output only, so "Usage limit" there
        // gives this specific message and any other Codex failure gets the general one.
        if (provider == "codex" && cli_paths::ascii_lower(run.out).find("usage limit") != std::string::npos)
            return fail(
                "Codex usage limit reached. Check ChatGPT → Settings → Usage, wait for the reset or choose "
                "another provider in AI providers.");
        return fail(std::string(REQUEST_FAILED));
    }
    std::string reply;
    if (provider == "gemini")
        reply = TRY(ai_gemini::parse_draft(run.out));
    else if (provider == "claude")
        reply = TRY(claude_reply(run.out));
    else
        reply = codex_reply(run.out);
    std::string_view trimmed = utf8::trim(reply);
    // For example, 4,000 ASCII letters pass and 4,001 do not, while 2,001 two-byte characters make
    // 4,002 bytes and are refused too. Surrounding whitespace does not count.
    if (trimmed.empty() || trimmed.size() > MAX_REPLY)
        return fail("CLI returned an empty or oversized draft. Try again.");
    // Copied because trimmed only points into the local reply.
    return std::string(trimmed);
}

}  // namespace

Result<std::string> request(std::string_view provider, const AiRuntime& runtime, std::string_view prompt,
                            std::optional<std::string_view> acknowledgement, std::chrono::milliseconds limit) {
    // Checked before anything is looked up or created, so a refused request leaves no folder and
    // starts no process.
    if (provider == "claude") TRY(check_claude_consent(runtime, acknowledgement));
    // Two different failures: TRY passes on an error of the lookup itself, while an empty result
    // means that no program was found.
    auto program = TRY(runtime.resolve(provider));
    if (!program) return fail("CLI not found. Open Settings → AI providers.");
    // Must live until the function returns, because the child runs inside this folder. Its
    // destructor then cleans up after every later error as well.
    Workspace workspace = TRY(Workspace::create());

    child_process::Command command = TRY(ai_cli::command(*program));
    // The order of these steps matters. isolate_claude replaces the environment, so variables set
    // by the runtime or by add_arguments before it would be lost.
    if (provider == "claude") TRY(isolate_claude(command));
    TRY(runtime.apply(command, provider));
    command.cwd = workspace.path().string();
    // Added after the runtime has been applied and before the variable is filtered out below, so a
    // value set by either step is removed too.
    TRY(add_arguments(command, provider));
    // No session hook of the tool may write a terminal's session report.
    command.env = without(command.env, "QUILLMARK_SESSION_REPORT");

    // The prompt goes through standard input, not the argument list. The limit covers this run
    // alone, not the preparation, and a tool that exits with a failure status comes back as an
    // outcome for reply_of to explain.
    RunOutcome run = TRY(ai_cli::run(command, std::string(prompt), limit));
    return reply_of(provider, run);
}

}  // namespace ai_cli
