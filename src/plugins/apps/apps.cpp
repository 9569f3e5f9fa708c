/*
 * Defines two agent tools, one listing scriptable applications and one working inside a chosen
 * application, and dispatches calls to them. A script call passes argument checks, the scope
 * check, the lookup by id, the user's consent and a check that the application is answering, in
 * that order, before app_script::run is reached. Each step can end the call with its own error.
 * The consent step is built from key, which names what the user agrees to, and excerpt, which
 * supplies the text shown with the question.
 */
#include "plugins/apps/apps.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "plugins/apps/app_busy.hpp"
#include "plugins/apps/app_script.hpp"
#include "plugins/apps/app_watch.hpp"
#include "plugins/files/files.hpp"
#include "support/encoding.hpp"
#include "support/utf8.hpp"

namespace plugins::apps {
namespace {

using file_scope::FileError;
using file_scope::FileResult;
using nlohmann::json;

// The script driver of this platform's applications without an MCP server.
constexpr std::string_view SCRIPT_DRIVER = "none";

// The required list is left out altogether when there is none, as for the list tool. Closing
// additionalProperties tells clients that a misspelled argument is an error and not something to
// be ignored.
json schema(json properties, std::optional<json> required) {
    json out = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    if (required) out["required"] = std::move(*required);
    return out;
}

// One flag drives all three hints: true gives read-only, not destructive and closed world, while
// false gives the exact opposite. A tool that needs a mix cannot use this helper.
json annotations(bool read_only) {
    return {{"readOnlyHint", read_only}, {"destructiveHint", !read_only}, {"openWorldHint", !read_only}};
}

context::RpcError invalid(std::string message) { return {-32602, std::move(message)}; }

json listed(const app_discovery::App& app) {
    return {{"id", app.id},
            {"name", app.name},
            {"progId", app.prog_id},
            {"executable", app.executable},
            {"driver", app.mcp ? "mcp" : std::string(SCRIPT_DRIVER)}};
}

std::variant<json, context::RpcError> list_apps(const json& arguments, const file_runtime::ScopeRef& scope) {
    static constexpr std::array<std::string_view, 1> KEYS = {"refresh"};
    auto fields = app_watch::fields(arguments, KEYS, 0);
    // Arguments are judged before the scope, so a malformed call is a protocol error even when
    // there is no terminal. For example, refresh set to "yes" is refused here, while a missing
    // refresh passes and counts as false below.
    if (!fields || ((*fields)[0] && !(*fields)[0]->is_boolean())) return invalid("Expected an optional refresh flag.");
    if (!scope) return files::result(unavailable());
    const bool refresh = (*fields)[0] && (*fields)[0]->get<bool>();
    json list = json::array();
    for (const auto& app : app_discovery::apps(refresh)) list.push_back(listed(app));
    return files::result(
        json{{"apps", std::move(list)},
             {"drivers",
              {{"com", "quillmark_app_script"}, {"osa", "quillmark_app_script"}, {"mcp", "quillmark_app_call"}}}});
}

std::variant<json, context::RpcError> app_script(const json& arguments, const file_runtime::ScopeRef& scope,
                                                 const file_consent::Deliver& deliver) {
    static constexpr std::array<std::string_view, 3> KEYS = {"app", "script", "timeoutSeconds"};
    auto fields = app_watch::fields(arguments, KEYS, 1);
    std::optional<std::uint64_t> timeout;
    // The presence and type tests must come before the get and get_ref calls below: the field
    // pointers may be null, and the JSON library throws when a value has another type.
    if (!fields || !(*fields)[0] || !(*fields)[0]->is_string() || !(*fields)[1] || !(*fields)[1]->is_string() ||
        !app_watch::timeout_field((*fields)[2], timeout))
        return invalid("Expected app and script.");
    const auto& script = (*fields)[1]->get_ref<const std::string&>();
    // This limit counts bytes, whereas maxLength in the tool's schema counts characters. A script
    // of 40,000 two-byte characters satisfies the schema but has 80,000 bytes and is refused here.
    if (script.size() > MAX_SCRIPT_BYTES) return invalid("The script is larger than 64 KiB.");
    if (!scope) return files::result(unavailable());
    auto found = installed((*fields)[0]->get<std::string>());
    // From here on a refusal is a tool result the agent can read and act on, not a JSON-RPC error.
    if (!found) return files::result(found.error());
    const auto& app = *found;
    // An application with its own MCP server is turned away before the user is asked, so no
    // consent question appears for a call that could not go ahead.
    if (app.mcp)
        return files::result(FileError::make(
            "wrong-driver", app.name + " is driven through its own MCP server: use quillmark_app_tools and "
                                       "quillmark_app_call."));
    // The user's time to answer counts from here; this platform's runner takes no budget.
    const auto started = std::chrono::steady_clock::now();
    // Consent comes before the busy check and the run, so a refusal returns before either of them
    // touches the application.
    if (auto allowed = authorize(app, *scope, script, deliver); !allowed) return files::result(allowed.error());
    if (auto free = app_busy::answering(app, *scope, deliver); !free) return files::result(free.error());
    auto ran = app_script::run(app, started);
    if (!ran) return files::result(FileError::make("script-failed", ran.error()));
    json out = files::result(*ran);
    // A result that is not an object yields null for both values and is therefore reported as an
    // error, since value() may only be called on an object.
    const json stopped = ran->is_object() ? ran->value("stopped", json()) : json();
    const json code = ran->is_object() ? ran->value("exitCode", json()) : json();
    // Success needs both an integer exit code of 0 and no stop reason. An exitCode of 0 with
    // stopped set to "timed-out" is still an error, and so is a missing exit code.
    const bool clean = !stopped.is_string() && code.is_number_integer() && code.get<std::int64_t>() == 0;
    out["isError"] = !clean;
    return out;
}

}  // namespace

json tools() {
    const std::string guide(APPS_GUIDE);
    // Shared by the script tool's app property; ids are limited to 1 to 64 characters in the
    // published schema.
    const json app = {{"type", "string"}, {"minLength", 1}, {"maxLength", 64}};
    return json::array({
        {{"name", "quillmark_list_apps"},
         {"description", "List installed applications agents can script. " + guide},
         {"inputSchema", schema({{"refresh", {{"type", "boolean"}}}}, std::nullopt)},
         {"annotations", annotations(true)}},
        {{"name", "quillmark_app_script"},
         {"description",
          "Run a script inside an installed application (id from quillmark_list_apps). Runs in this terminal's "
          "project folder with the user's permissions; returns stdout, stderr, the exit code and, when it was "
          "stopped early, why. " +
              guide},
         {"inputSchema", schema({{"app", app},
                                 {"script", {{"type", "string"}, {"minLength", 1}, {"maxLength", 65536}}},
                                 {"timeoutSeconds", app_watch::timeout_schema()}},
                                json::array({"app", "script"}))},
         {"annotations", annotations(false)}},
    });
}

std::variant<json, context::RpcError> call(const json& params, const file_runtime::ScopeRef& scope,
                                           const file_consent::Deliver& deliver) {
    // Must outlive the reference bound on the next line, which points either at this null value or
    // into params. The contains test is needed because reading a missing key through a const
    // object is undefined.
    const json none;
    const json& arguments = params.is_object() && params.contains("arguments") ? params["arguments"] : none;
    // A missing name or one that is not a string simply compares unequal, so it falls through to
    // the script tool and that tool's argument checks.
    if (params.is_object() && params.value("name", json()) == "quillmark_list_apps") return list_apps(arguments, scope);
    return app_script(arguments, scope, deliver);
}

FileError unavailable() {
    return FileError::make("not-authorized",
                           "Application scripting requires an allowed client and a live terminal with a project "
                           "folder.");
}

FileResult<app_discovery::App> installed(const std::string& id) {
    // The comparison is exact, including case, and the first entry with the id wins. Passing false
    // asks for no refresh, unlike the list tool, where the agent may request one.
    for (auto& app : app_discovery::apps(false))
        if (app.id == id) return std::move(app);
    return FileError::make("unknown-app", "No scriptable application \"" + id + "\". Call quillmark_list_apps first.");
}

std::string key(const app_discovery::App& app) {
    const auto detected = app_discovery::detected(false);
    // The whole record is compared, not just the id. An entry that reuses a detected id but
    // differs in another compared field gets the longer key and needs a consent of its own.
    if (std::find(detected.begin(), detected.end(), app) != detected.end()) return app.id;
    std::string material = app.prog_id;
    // The NUL marks where one field ends: without it "ab" with "c" and "a" with "bc" would hash
    // alike and share one consent.
    material.push_back('\0');
    material += app.executable;
    return app.id + "#" + digest::sha256_hex(material).substr(0, 12);
}

std::string excerpt(std::string_view script) {
    std::size_t at = 0;
    // Steps by whole code points so that the cut never splits a character. With two-byte
    // characters, 4,000 of them end at byte 8,000 and return unchanged, while 4,001 are cut at
    // byte 8,000 and get the ellipsis line.
    for (std::size_t count = 0; at < script.size() && count < EXCERPT_CHARACTERS; ++count)
        at += utf8::code_point_at(script, at).second;
    if (at >= script.size()) return std::string(script);
    return std::string(script.substr(0, at)) + "\n\u2026";
}

FileResult<void> authorize(const app_discovery::App& app, const file_runtime::Scope& scope,
                           const std::optional<std::string>& script, const file_consent::Deliver& deliver) {
    const std::string app_key = key(app);
    // A key equal to the id means key matched a detected application. Any other is labelled with
    // its origin, so that the user can tell it from the detected one of the same name.
    const std::string name = app_key == app.id ? app.name : app.name + " (from quillmark.json)";
    std::optional<std::string> shown;
    if (script) shown = excerpt(*script);
    // Wraps the caller's deliver to add the excerpt to each request object on its way out. The
    // request is const, so a copy is extended. deliver is held by reference, so this wrapper must
    // not be used after authorize returns.
    file_consent::Deliver with_script = [&deliver, shown](const json& request) {
        if (!shown || !request.is_object()) return deliver(request);
        json extended = request;
        extended["script"] = *shown;
        deliver(extended);
    };
    if (auto allowed = file_consent::require(scope, "app:" + app_key, name, with_script); !allowed)
        return allowed.error();
    // The user may take a while to answer, and the terminal's scope can change meanwhile, so a
    // granted consent alone is not enough to go on.
    return files::still_authorized(scope);
}

}  // namespace plugins::apps
