/*
 * Keeps one MCP server entry per coding agent in that agent's own configuration file. Text is
 * read, the entry is extracted and judged as absent, ours, foreign or switched off, and only then
 * is an edit made in memory and written back. status follows the reading half for display, while
 * register_agents takes each installed target through register_one, which does both halves under
 * the file's lock. Both turn a failure into the error of that agent's row and carry on with the
 * next.
 */
#include "plugins/catalog/agents.hpp"

#include <cstdlib>

#include "integrations/cli_paths.hpp"
#include "integrations/config_edit.hpp"
#include "integrations/integration_config.hpp"
#include "integrations/json_scan.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"

namespace plugins::agents {
namespace fs = std::filesystem;
namespace {

const std::string ENTRY(config_edit::ENTRY_NAME);

constexpr std::string_view FOREIGN = "Another install already registered a \"quillmark\" server here";
constexpr std::string_view SWITCHED_OFF = "The quillmark MCP server is disabled in this agent's configuration";

// The entry's first argument: element 0 of a non-empty "args", else element 1 of opencode's
// "command" array. A non-string element 0 of "args" still answers it, so the entry is foreign.
const json::Value* first_argument(const json::Value& entry) {
    if (!entry.is_object()) return nullptr;
    // An empty args array does not settle the matter: the search goes on to the command array.
    if (auto args = entry.find("args"); args != entry.end() && args->is_array() && !args->empty()) return &(*args)[0];
    // Element 0 is the program itself, so in ["node", "/p/bridge.js"] the script path is element
    // 1. A command of one element has no argument to compare.
    if (auto command = entry.find("command"); command != entry.end() && command->is_array() && command->size() >= 2)
        return &(*command)[1];
    return nullptr;
}

// The three markers the agents use to switch a server off; other types or values do not count.
bool switched_off(const json::Value& entry) {
    auto is = [&](const char* key, const json::Value& wanted) {
        auto it = entry.find(key);
        return it != entry.end() && it->type() == wanted.type() && *it == wanted;
    };
    return is("enabled", false) || is("disabled", true) || is("exposure", "hidden");
}

// The entry in the shape the format's agents read.
json::Value entry_shape(TargetFormat format, std::string_view command, const std::vector<std::string>& args) {
    json::Value entry = json::Value::object();
    // The shape must agree with first_argument, or the next run would take our own entry for a
    // foreign one. For "node" and "/p/bridge.js" this gives command ["node", "/p/bridge.js"], with
    // the path at element 1; the other formats put it at element 0 of args.
    if (format == TargetFormat::OpenCode) {
        json::Value line = json::Value::array({std::string(command)});
        for (const auto& arg : args) line.push_back(arg);
        entry["type"] = "local";
        entry["command"] = std::move(line);
        entry["enabled"] = true;
        return entry;
    }
    entry["command"] = std::string(command);
    entry["args"] = args;
    if (format == TargetFormat::TypedJson) entry["type"] = "stdio";
    // Copilot differs from the other args formats in its "local" type and in a tools list, here
    // the wildcard.
    if (format == TargetFormat::Copilot) {
        entry["type"] = "local";
        entry["tools"] = json::Value::array({"*"});
    }
    return entry;
}

}  // namespace

// Only the script path decides; the command is not compared. An entry that starts the same script
// with bun instead of node therefore still counts as ours.
bool owned(const json::Value& entry, std::string_view bridge_path) {
    const json::Value* first = first_argument(entry);
    return first && first->is_string() && first->get_ref<const std::string&>() == bridge_path;
}

void to_json(json::Ordered& out, const AgentRegistration& r) {
    out = json::Ordered{{"id", r.id},
                        {"name", r.name},
                        {"configPath", r.config_path},
                        {"registered", r.registered},
                        {"error", json::or_null(r.error)},
                        {"lastSeen", json::or_null(r.last_seen)},
                        {"activity", r.activity ? *r.activity : json::Ordered(nullptr)}};
}

std::optional<std::string> runtime() {
    const char* path = std::getenv("PATH");
    std::error_code ignored;
    // The error is dropped on purpose: if the current folder cannot be read, cwd is empty and the
    // lookup still goes through PATH.
    const fs::path cwd = fs::current_path(ignored);
    // The agents start the bridge with this command; a bare "node" lets each agent's own PATH
    // pick the version the user set up for it.
    if (cli_paths::lookup("node", path ? path : "", cwd)) return "node";
    if (auto bun = cli_paths::lookup("bun", path ? path : "", cwd)) return utf8::lossy(bun->string());
    return std::nullopt;
}

Result<std::string> read(const fs::path& path) {
    std::error_code ec;
    // Only a missing file reads as empty text. status follows links, so a link whose target is
    // gone counts as missing too, while other problems are left for read_text to report.
    if (fs::status(path, ec).type() == fs::file_type::not_found) return std::string();
    return integration_config::read_text(path);
}

Result<std::optional<json::Value>> registration_entry(TargetFormat format, std::string_view container,
                                                      std::string_view text) {
    // A missing, empty or whitespace-only file ends here as "no entry". Without this the JSON
    // parser would be handed empty text, which is not a document.
    std::string_view body = utf8::trim(text.substr(mcp_servers::bom_length(text)));
    if (body.empty()) return std::optional<json::Value>();
    if (format == TargetFormat::Toml) return config_edit::toml_server(body);
    auto document = TRY(json_scan::parse_jsonc(body));
    if (!document.is_object()) return fail("config must be an object");
    auto list = document.find(container);
    if (list == document.end()) return std::optional<json::Value>();
    // A container of the wrong type is an error and not an absent entry, because "absent" would
    // let register_one try to add a server to it.
    if (!list->is_object()) return fail(std::string(container) + " must be an object");
    auto entry = list->find(ENTRY);
    if (entry == list->end()) return std::optional<json::Value>();
    return std::optional<json::Value>(*entry);
}

Result<bool> registered(TargetFormat format, std::string_view container, std::string_view text,
                        std::string_view bridge_path) {
    auto entry = TRY(registration_entry(format, container, text));
    // False means the entry may be added, whereas an error means the existing one must be left
    // alone. register_one relies on this difference.
    if (!entry) return false;
    return entry_registered(*entry, bridge_path);
}

Result<bool> entry_registered(const json::Value& entry, std::string_view bridge_path) {
    // Ownership is tested first, so a foreign entry that is also disabled is reported as foreign.
    if (!owned(entry, bridge_path)) return fail(std::string(FOREIGN));
    if (switched_off(entry)) return fail(std::string(SWITCHED_OFF));
    return true;
}

std::optional<json::Value> visibility_defaults(const Target& target) {
    // Without defaults, register_one stops as soon as it finds our entry, so for agents other than
    // pi an existing entry is never completed.
    if (target.id != "pi") return std::nullopt;
    json::Value defaults{
        {"description", "Enabled Quillmark plugins and guidance for using their tools in this terminal"}};
    // pi's MCP adapter reads its own keys; plain pi reads "exposure".
    if (target.config_path.filename() == "mcp-adapter.json") {
        defaults["directTools"] = true;
        defaults["lifecycle"] = "keep-alive";
    } else {
        defaults["exposure"] = "direct";
    }
    return defaults;
}

Result<void> register_one(const fs::path& path, TargetFormat format, std::string_view container,
                          std::string_view command, const std::vector<std::string>& args,
                          const std::optional<json::Value>& defaults) {
    // Taken before the read and held until return, so that the text edited below is still the
    // file's text when it is written back by anyone honouring the same lock.
    auto lock = integration_config::lock_path(path);
    const std::string text = TRY(read(path));
    // A foreign or switched-off entry, or text that cannot be parsed, returns its error here,
    // before any edit is made.
    const bool ours = TRY(registered(format, container, text, args.empty() ? "" : args.front()));
    if (ours && !defaults) return {};

    const std::string edited = TRY(mcp_servers::edit_keeping_bom(text, [&](std::string_view body) {
        if (format == TargetFormat::Toml) return config_edit::add_toml_args(body, command, args);
        // Our entry exists and only the defaults are handed over, so its command and arguments are
        // not rebuilt from the current values.
        if (ours) return config_edit::add_json_defaults(body, container, *defaults);
        json::Value entry = entry_shape(format, command, args);
        // Defaults are laid over the basic shape, so a default with the same key as a shape member
        // would replace it.
        if (defaults && defaults->is_object())
            for (const auto& [key, value] : defaults->items()) entry[key] = value;
        return config_edit::add_json_server(body, container, entry);
    }));
    // An entry that already has every default comes back unchanged. Leaving here spares the file a
    // backup and a rewrite on each registration.
    if (edited == text) return {};

    TRY(integration_config::writable(path));  // before its folders are made: a refusal writes nothing
    std::error_code ec;
    // The comma makes the condition test ec after the call. The returned bool would not do, since
    // it is also false when the folders already exist.
    if (path.has_parent_path() && (fs::create_directories(path.parent_path(), ec), ec))
        return fail(::files::os_error(ec.value()));
    return integration_config::write_config_with(path, edited, integration_config::Backup::Yes);
}

AgentRegistration report(const Target& target, bool registered, std::optional<std::string> error) {
    return {target.id,    target.name, utf8::lossy(target.config_path.string()), registered, std::move(error),
            std::nullopt, std::nullopt};
}

std::vector<AgentRegistration> status(const std::vector<Target>& targets, std::string_view bridge_path) {
    std::vector<AgentRegistration> out;
    for (const auto& target : targets) {
        // Agents that are not installed get no row at all, so a missing row is different from an
        // unregistered one.
        if (!agent_targets::installed(target)) continue;
        auto text = read(target.config_path);
        if (!text) {
            out.push_back(report(target, false, text.error()));
            continue;
        }
        auto ours = registered(target.format, target.container, *text, bridge_path);
        if (!ours) {
            out.push_back(report(target, false, ours.error()));
            continue;
        }
        // An agent whose file the writer refuses (a link out of the home folder) can never be
        // registered: its row says why instead of only "not connected".
        std::optional<std::string> error;
        // Only an absent entry needs the write test. A registered agent stays free of errors even
        // if its file could not be written now.
        if (!*ours)
            if (auto writable = integration_config::writable(target.config_path); !writable) error = writable.error();
        out.push_back(report(target, *ours, std::move(error)));
    }
    return out;
}

std::vector<AgentRegistration> register_agents(const std::string& home, const EnvLookup& env, std::string_view command,
                                               std::string_view bridge_path) {
    std::vector<AgentRegistration> out;
    // The bridge path is the sole argument and thus args[0], the value register_one compares to
    // recognise an entry from an earlier run.
    const std::vector<std::string> args{std::string(bridge_path)};
    for (const auto& target : agent_targets::targets(home, env)) {
        if (!agent_targets::installed(target)) continue;
        auto done = register_one(target.config_path, target.format, target.container, command, args,
                                 visibility_defaults(target));
        // Success covers an entry just written, one completed with defaults and one already in
        // place; the row does not tell them apart.
        out.push_back(done ? report(target, true, std::nullopt) : report(target, false, done.error()));
    }
    return out;
}

}  // namespace plugins::agents
