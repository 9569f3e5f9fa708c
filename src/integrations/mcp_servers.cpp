/*
 * Finds the MCP server entries in the configuration files of the installed agents, turns them into
 * rows for display, and adds or removes single entries. The installed targets are expanded into
 * sources, each a file with the member path of its server section, and listing, adding and
 * removing all start from those. Listing parses the files through one Documents per call and
 * passes over a file it cannot read or parse. Adding and removing take the path's lock, read the
 * text afresh, let mcp_edit splice it and write the result, returning the first failure. Command
 * lines and URLs reach a row only after mcp_redact has masked them.
 */
#include "integrations/mcp_servers.hpp"

#include <algorithm>
#include <map>

#include "integrations/config_edit.hpp"
#include "integrations/integration_config.hpp"
#include "integrations/json_scan.hpp"
#include "integrations/mcp_edit.hpp"
#include "integrations/mcp_redact.hpp"
#include "integrations/toml_text.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"

namespace plugins::mcp_servers {
namespace fs = std::filesystem;
using agent_targets::Target;
namespace {

// The text of a file without its leading byte order marks, or none when it cannot be read.
std::optional<std::string> read_body(const fs::path& path) {
    auto text = integration_config::read_text(path);
    if (!text) return std::nullopt;
    text->erase(0, bom_length(*text));
    // The string lives inside the result object, so a plain return would copy it.
    return std::move(*text);
}

// The JSON documents read during one call, by path: Claude Code's file serves its "user" source, its
// "local" source and the search for that section, and is read and parsed once.
class Documents {
public:
    const json::Value* json(const fs::path& path) {
        // A new path gets an empty optional, which stays when reading or parsing fails: a bad file
        // is tried once per call and gives null each time.
        auto [it, fresh] = m_parsed.try_emplace(path);
        if (fresh)
            if (auto body = read_body(path))
                if (auto parsed = json_scan::parse_jsonc(*body)) it->second = std::move(*parsed);
        return it->second ? &*it->second : nullptr;
    }

private:
    // A std::map keeps its nodes in place, so the pointers json() hands out stay valid while
    // further files are added. They end with this object.
    std::map<fs::path, std::optional<json::Value>> m_parsed;
};

// Null or a non-object gives null, so lookups can be chained without a check at each step. The
// result points into the given object.
const json::Value* member(const json::Value* object, const std::string& key) {
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

std::vector<Target> installed_targets(const std::string& home, const EnvLookup& env) {
    auto all = agent_targets::targets(home, env);
    std::erase_if(all, [](const Target& target) { return !agent_targets::installed(target); });
    return all;
}

// The key of Claude Code's "projects" that names the project folder: the first in byte order.
std::optional<std::string> local_key(Documents& documents, const fs::path& claude_file, const std::string& project) {
    const json::Value* projects = member(documents.json(claude_file), "projects");
    if (!projects || !projects->is_object()) return std::nullopt;
    // Both sides lose their trailing slashes, so the project "/work/app" finds the key
    // "/work/app/". The key is returned as the file spells it, since later lookups need it
    // exactly.
    const std::string wanted = claude_project_key(project);
    for (const auto& [key, _] : projects->items())
        if (claude_project_key(key) == wanted) return key;
    return std::nullopt;
}

// For each agent in turn: its "user" source, then with a project the "local" one (Claude Code) and
// the "project" one. Project files are listed without asking whether they exist; list_servers gets
// nothing from a missing one.
std::vector<Source> sources_of(const std::vector<Target>& installed, const std::optional<std::string>& project,
                               Documents& documents) {
    std::vector<Source> out;
    for (const auto& target : installed) {
        // Stays empty for TOML, where the table name mcp_servers is fixed in list_servers and in
        // mcp_edit.
        std::vector<std::string> key_path;
        if (target.format != TargetFormat::Toml) key_path = {target.container};
        out.push_back({target.config_path, key_path, target.id, target.name, "user", target.format});
        if (!project) continue;
        const fs::path folder(*project);
        auto in_project = [&](fs::path file) {
            out.push_back({std::move(file), key_path, target.id, target.name, "project", target.format});
        };
        // The project file's place depends on the agent; an agent without a branch here has its
        // user source only.
        if (target.id == "claude") {
            // The local section sits in the user file itself, three keys deep: projects, the
            // project's key, mcpServers. Without a matching key there is no local source.
            if (auto key = local_key(documents, target.config_path, *project))
                out.push_back({target.config_path,
                               {"projects", *key, "mcpServers"},
                               target.id,
                               target.name,
                               "local",
                               target.format});
            in_project(folder / ".mcp.json");
        } else if (target.id == "codex") {
            in_project(folder / ".codex" / "config.toml");
        } else if (target.id == "cursor") {
            in_project(folder / ".cursor" / "mcp.json");
        } else if (target.id == "gemini") {
            in_project(folder / ".gemini" / "settings.json");
        } else if (target.id == "opencode") {
            in_project(folder / "opencode.json");
        }
    }
    // With the home folder as project, a project file can be an agent's own file: it stays a "user" one.
    std::vector<fs::path> user_paths;
    // Collected after the loop, because a project file may equal the user file of an agent that
    // comes later in the list.
    for (const auto& source : out)
        if (source.scope == "user") user_paths.push_back(source.path);
    // Paths are compared as written, without resolving links. A "local" source shares its path
    // with a user one and must stay, hence the test on the scope.
    std::erase_if(out, [&](const Source& source) {
        return source.scope == "project" &&
               std::find(user_paths.begin(), user_paths.end(), source.path) != user_paths.end();
    });
    return out;
}

void list_servers(const Source& source, Documents& documents, std::vector<McpServer>& out) {
    // Declared out here because `servers` points to it until the last loop is done.
    json::Value from_toml;
    const json::Value* servers = nullptr;
    if (source.format == TargetFormat::Toml) {
        auto body = read_body(source.path);
        if (!body) return;
        auto document = toml_text::parse(*body);
        if (!document) return;
        const toml::node* table = document->get("mcp_servers");
        if (!table) return;
        from_toml = toml_text::to_json(*table);
        servers = &from_toml;
    } else {
        servers = documents.json(source.path);
        // A missing or non-object step turns `servers` into null, which the remaining steps pass
        // along.
        for (const auto& key : source.key_path) servers = member(servers, key);
    }
    if (!servers || !servers->is_object()) return;
    // An entry that is not an object is listed too: describe finds no members in it and gives an
    // enabled "stdio" row with an empty target.
    for (const auto& [name, entry] : servers->items()) out.push_back(describe(name, entry, source));
}

// The string elements of a string or an array; nothing for anything else.
void strings_of(const json::Value* value, std::vector<std::string>& out) {
    if (!value) return;
    if (value->is_string()) out.push_back(value->get<std::string>());
    if (value->is_array())
        for (const auto& element : *value)
            if (element.is_string()) out.push_back(element.get<std::string>());
}

// The entry written for the server, by the agent's dialect; members in ascending key order.
json::Value entry_for(const Source& source, const NewServer& server) {
    // Any transport other than "http" is written as a command.
    const bool by_url = server.transport == "http";
    // Asked before the format, since this member name goes with the agent. describe reads
    // "httpUrl" back as a URL.
    if (by_url && source.agent == "gemini") return {{"httpUrl", server.url}};
    switch (source.format) {
        case TargetFormat::TypedJson:
            if (by_url) return {{"type", "http"}, {"url", server.url}};
            return {{"args", server.args}, {"command", server.command}, {"type", "stdio"}};
        case TargetFormat::Copilot:
            if (by_url) return {{"tools", json::Value::array({"*"})}, {"type", "http"}, {"url", server.url}};
            return {{"args", server.args},
                    {"command", server.command},
                    {"tools", json::Value::array({"*"})},
                    {"type", "local"}};
        case TargetFormat::OpenCode: {
            if (by_url) return {{"enabled", true}, {"type", "remote"}, {"url", server.url}};
            // Program and arguments share one array here: "npx" with "-y", "pkg" becomes ["npx",
            // "-y", "pkg"]. describe accepts a "command" of either shape.
            auto command = json::Value::array({server.command});
            for (const auto& arg : server.args) command.push_back(arg);
            return {{"command", command}, {"enabled", true}, {"type", "local"}};
        }
        // add_to builds its TOML fields itself, so only Json entries take the plain shape below.
        case TargetFormat::Json:
        case TargetFormat::Toml: break;
    }
    if (by_url) return {{"url", server.url}};
    return {{"args", server.args}, {"command", server.command}};
}

Result<void> add_to(const Source& source, const NewServer& server) {
    // Taken before the read and kept in scope past the write, because the new text is spliced from
    // the one read here.
    auto lock = integration_config::lock_path(source.path);
    std::string text;
    std::error_code ec;
    // Only a file that is not there counts as empty text. Any other state, a failed status call
    // included, goes to read_text, so an unreadable file gives an error instead of being replaced
    // by a new one.
    if (fs::status(source.path, ec).type() != fs::file_type::not_found)
        text = TRY(integration_config::read_text(source.path));
    // mcp_edit works on text without a leading byte order mark, so the edit goes through this
    // wrapper.
    auto edited = TRY(edit_keeping_bom(text, [&](std::string_view body) {
        // Taking the front key is right only for a user source, whose path is the container alone;
        // for a "local" one it would be "projects". add passes user sources only.
        if (source.format != TargetFormat::Toml)
            return mcp_edit::add_json(body, source.key_path.front(), server.name, entry_for(source, server));
        if (server.transport == "http") return mcp_edit::add_toml(body, server.name, {{"url", server.url}});
        return mcp_edit::add_toml(body, server.name, {{"command", server.command}, {"args", server.args}});
    }));
    // Asked before the folders are made, so that a linked folder leading out of HOME gets none.
    TRY(integration_config::writable(source.path));
    // create_directories returns false when the folders already exist, so the error code decides,
    // not the return value.
    if (source.path.has_parent_path() && (fs::create_directories(source.path.parent_path(), ec), ec))
        return fail(::files::os_error(ec.value()));
    return integration_config::write_config_with(source.path, edited, integration_config::Backup::Yes);
}

// One to 64 ASCII letters, digits, "-" or "_". Asked when adding only: remove takes a name as it
// is, so entries written by hand under other names can be removed.
bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    });
}

// A path may hold bytes that are not UTF-8, which nlohmann's dump rejects by default.
std::string path_text(const fs::path& path) { return utf8::lossy(path.string()); }

}  // namespace

// ordered_json writes the members in the order given here.
void to_json(nlohmann::ordered_json& out, const McpServer& server) {
    out = nlohmann::ordered_json{{"agent", server.agent},
                                 {"agentName", server.agent_name},
                                 {"name", server.name},
                                 {"scope", server.scope},
                                 {"transport", server.transport},
                                 {"target", server.target},
                                 {"configPath", server.config_path},
                                 {"enabled", server.enabled},
                                 {"managed", server.managed},
                                 {"words", server.words}};
}

void to_json(nlohmann::ordered_json& out, const McpAgent& agent) {
    out = nlohmann::ordered_json{{"id", agent.id}, {"name", agent.name}, {"configPath", agent.config_path}};
}

void to_json(nlohmann::ordered_json& out, const McpInventory& inventory) {
    out = nlohmann::ordered_json{{"servers", inventory.servers}, {"agents", inventory.agents}};
}

// Takes an object or an array of the five values in the order name, transport, command, args, url.
// Both branches fill the struct by position, so a change to its field order must be made in both.
void from_json(const nlohmann::json& value, NewServer& out) {
    if (value.is_array()) {
        // Settled before the indexing below, because operator[] on a const array does not check
        // its bounds.
        if (value.size() != 5)
            throw json::DecodeError("invalid length " + std::to_string(value.size()) +
                                    ", expected struct NewServer with 5 elements");
        out = {json::decode<std::string>(value[0]), json::decode<std::string>(value[1]),
               json::decode<std::string>(value[2]), json::decode<std::vector<std::string>>(value[3]),
               json::decode<std::string>(value[4])};
        return;
    }
    json::expect_object(value, "NewServer");
    out = {json::field<std::string>(value, "name"), json::field<std::string>(value, "transport"),
           json::field<std::string>(value, "command"), json::field<std::vector<std::string>>(value, "args"),
           json::field<std::string>(value, "url")};
}

// "/work/app//" becomes "/work/app"; the root "/" becomes empty. Nothing else is normalised.
std::string claude_project_key(std::string_view path) {
    while (path.ends_with('/')) path.remove_suffix(1);
    return std::string(path);
}

std::vector<Source> sources(const std::string& home, const EnvLookup& env, const std::optional<std::string>& project) {
    Documents documents;
    return sources_of(installed_targets(home, env), project, documents);
}

McpServer describe(const std::string& name, const json::Value& entry, const Source& source) {
    auto field = [&](const char* key) { return member(&entry, key); };
    // Only a real boolean counts: "enabled": "false" or 0 leaves the server enabled, as does
    // leaving out both members.
    auto is = [](const json::Value* value, bool flag) {
        return value && value->is_boolean() && value->get<bool>() == flag;
    };
    McpServer out{source.agent,
                  source.agent_name,
                  name,
                  source.scope,
                  "stdio",
                  "",
                  path_text(source.path),
                  !is(field("enabled"), false) && !is(field("disabled"), true),
                  false,
                  {}};

    // The first of the three names that holds a string wins; a non-string "url" lets "httpUrl" be
    // taken. An entry with both a URL and a command is shown by its URL.
    const json::Value* url = nullptr;
    for (const char* key : {"url", "httpUrl", "serverUrl"})
        if (auto* value = field(key); !url && value && value->is_string()) url = value;
    if (url) {
        // Only the exact type "sse" changes the transport; a missing type, "remote" or a
        // non-string gives "http".
        const json::Value* type = field("type");
        out.transport = type && *type == "sse" ? "sse" : "http";
        out.target = mcp_redact::redact_url(url->get_ref<const std::string&>());
    } else {
        // Command and arguments are masked as one list, because an option can name a secret held
        // by the next item: "npx" with "--token", "abc" gives "npx", "--token" and the mask.
        std::vector<std::string> words;
        strings_of(field("command"), words);
        // strings_of would also take a single string, which is accepted for "command" but not for
        // "args".
        if (const json::Value* args = field("args"); args && args->is_array()) strings_of(args, words);
        out.words = mcp_redact::redact_args(words);
        for (const auto& word : out.words) {
            if (!out.target.empty()) out.target.push_back(' ');
            out.target += word;
        }
    }
    // Needs the finished target, so it comes last. The name alone is not enough: an entry of that
    // name running something else is shown as not managed.
    out.managed = name == config_edit::ENTRY_NAME && out.target.find("mcp-bridge.cjs") != std::string::npos;
    return out;
}

// The installed agents are worked out once for both lists, so an agent without any server still
// appears among the agents.
McpInventory inventory(const std::string& home, const EnvLookup& env, const std::optional<std::string>& project) {
    auto installed = installed_targets(home, env);
    Documents documents;
    McpInventory out;
    for (const auto& source : sources_of(installed, project, documents)) list_servers(source, documents, out.servers);
    for (const auto& target : installed) out.agents.push_back({target.id, target.name, path_text(target.config_path)});
    return out;
}

// An empty result means success. A bad name or address is reported once under "all" before any
// file is touched; after that each agent stands alone, and one failure neither stops nor undoes
// the others.
AddProblems add(const std::string& home, const EnvLookup& env, const std::vector<std::string>& agents,
                const NewServer& server) {
    if (!valid_name(server.name)) return {{"all", "Use letters, digits, - or _ in the name"}};
    bool reachable = server.transport == "http"
                         ? server.url.starts_with("http://") || server.url.starts_with("https://")
                         : !utf8::trim(server.command).empty();
    if (!reachable) return {{"all", "Enter a command, or an http(s) URL"}};

    AddProblems problems;
    // No project is passed, so entries are added to the agents' user files only.
    for (const auto& source : sources(home, env, std::nullopt)) {
        if (std::find(agents.begin(), agents.end(), source.agent) == agents.end()) continue;
        if (auto added = add_to(source, server); !added) problems.emplace_back(source.agent_name, added.error());
    }
    return problems;
}

Result<void> remove(const std::string& home, const EnvLookup& env, const std::optional<std::string>& project,
                    const std::string& agent, const std::string& scope, const std::string& name) {
    // Refused by name alone, whatever the agent or the entry's content.
    if (name == config_edit::ENTRY_NAME) return fail("Quillmark's plugin server is managed from Plugins");
    auto all = sources(home, env, project);
    auto source =
        std::find_if(all.begin(), all.end(), [&](const Source& s) { return s.agent == agent && s.scope == scope; });
    // Reached when the agent is not installed, no project was given for a "project" or "local"
    // scope, the project has no local section, or its file was dropped as being a user file.
    if (source == all.end()) return fail("This configuration is not available");

    auto lock = integration_config::lock_path(source->path);
    // Unlike in add_to, a missing file is not taken as empty text: the read decides, and its error
    // is returned.
    auto text = TRY(integration_config::read_text(source->path));
    auto edited = TRY(edit_keeping_bom(text, [&](std::string_view body) {
        if (source->format == TargetFormat::Toml) return mcp_edit::remove_toml(body, name);
        return mcp_edit::remove_json(body, source->key_path, name);
    }));
    // Files inside the project are the project's own (usually under version control): no backup there.
    auto backup = scope == "project" ? integration_config::Backup::No : integration_config::Backup::Yes;
    return integration_config::write_config_with(source->path, edited, backup);
}

}  // namespace plugins::mcp_servers
