/*
 * Keeps the list of user-added MCP clients and the bridge entry that each may carry in its own
 * configuration file. The operations add, list, connect and forget run inside locked() and start
 * by loading the whole list with read(); add and forget write it back whole with save(). Before
 * connect or forget changes a client's file, owned() compares the entry's arguments with the
 * bridge path and the client's id, so that an entry of another connection stays as it is. connect
 * and forget raise the shared revision once their writes are done, while add does not.
 */
#include "plugins/catalog/clients.hpp"

#include <array>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "integrations/config_edit.hpp"
#include "integrations/integration_config.hpp"
#include "integrations/mcp_edit.hpp"
#include "plugins/catalog/agents.hpp"
#include "plugins/catalog/bridge.hpp"
#include "plugins/catalog/plugin_settings.hpp"
#include "plugins/catalog/strict_json.hpp"
#include "support/encoding.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace plugins::clients {
namespace {

namespace fs = std::filesystem;

// Used here for removal only: the lookups and writes go through the agents functions, which are
// given no entry name by this code.
constexpr std::string_view ENTRY = "quillmark";
constexpr std::string_view BAD_NAME = "Use a client name between 1 and 80 characters";
constexpr std::string_view BAD_PATH = "Select an existing MCP configuration file with an absolute path";
constexpr std::string_view BAD_EXTENSION = "Select a JSON/JSONC or TOML configuration matching the selected format";
constexpr std::string_view DUPLICATE = "This configuration is already registered";
constexpr std::string_view NO_RUNTIME = "Install Node.js or Bun to connect MCP clients";
constexpr std::string_view NOT_CONNECTED = "This client does not contain its Quillmark connection; nothing was removed";
// A bridge path no entry can carry: any "quillmark" entry then reads as another installation's.
constexpr std::string_view NO_BRIDGE = "not-a-quillmark-bridge";

// Both directions of the mapping read this table, so a saved format comes back as the same value.
// The texts are stored in "clients.json": changing one makes decode() refuse the lists that
// already hold it.
constexpr std::array<std::pair<ClientFormat, std::string_view>, 5> FORMATS = {{
    {ClientFormat::Json, "json"},
    {ClientFormat::TypedJson, "typed-json"},
    {ClientFormat::OpenCode, "open-code"},
    {ClientFormat::Copilot, "copilot"},
    {ClientFormat::Toml, "toml"},
}};
// decode() uses this array twice, to refuse other members and to demand these, so a member added
// here becomes required in existing lists as well.
constexpr std::array<std::string_view, 4> KEYS = {"id", "name", "configPath", "format"};

// Runs `work` holding LOCK; an exception out of it poisons the lock for every later caller.
template <typename Work>
auto locked(Work&& work) -> decltype(work()) {
    // The mutex is not recursive: work must not call another operation that goes through locked().
    // That is why read() and save() take no lock themselves.
    std::lock_guard guard(LOCK.mutex);
    if (LOCK.poisoned) return fail(std::string(POISONED));
    try {
        return work();
    } catch (...) {
        // A failed Result is an ordinary return and leaves the lock usable. Only an exception sets
        // the flag, since it may have cut the work off between two writes; nothing here clears it
        // again.
        LOCK.poisoned = true;
        throw;
    }
}

// Covers U+0000 to U+001F and U+007F to U+009F: a tab or U+0085 is a control character, a space or
// U+00A0 is not.
bool control(std::uint32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// The trimmed name, or none when it is empty, too long or holds a control character.
std::optional<std::string> valid_name(std::string_view raw) {
    if (!utf8::valid(raw)) return std::nullopt;
    const std::string_view name = utf8::trim(raw);
    // Counts code points, not bytes: 80 times "é" takes 160 bytes and passes, 81 times does not.
    // Validity is checked before the walk because each step advances by the decoded length.
    std::size_t count = 0;
    for (std::size_t i = 0; i < name.size(); ++count) {
        auto [cp, length] = utf8::code_point_at(name, i);
        if (control(cp)) return std::nullopt;
        i += length;
    }
    if (count == 0 || count > 80) return std::nullopt;
    return std::string(name);
}

// The comparison is exact, so ".JSON" does not fit. The four JSON formats share both extensions,
// which means that a wrong choice among them cannot be noticed here.
bool extension_fits(const fs::path& path, ClientFormat format) {
    const std::string extension = path.extension().string();
    if (format == ClientFormat::Toml) return extension == ".toml";
    return extension == ".json" || extension == ".jsonc";
}

Result<Client> decode(const nlohmann::json& item, std::size_t index) {
    const std::string where = " in entry " + std::to_string(index + 1);
    if (!item.is_object()) return fail("invalid type: " + json::describe(item) + ", expected struct Client" + where);
    Client client;
    // Names and types are checked in this loop, presence in the next. After both, the item holds
    // exactly the four members, each a string, so the reads below cannot throw a type error.
    for (const auto& [key, value] : item.items()) {
        if (std::find(KEYS.begin(), KEYS.end(), key) == KEYS.end())
            return fail("unknown field `" + key + "`, expected one of `id`, `name`, `configPath`, `format`" + where);
        if (!value.is_string())
            return fail("invalid type: " + json::describe(value) + ", expected a string at `" + key + "`" + where);
    }
    for (auto key : KEYS)
        if (!item.contains(key)) return fail("missing field `" + std::string(key) + "`" + where);
    client.id = item["id"].get<std::string>();
    client.name = item["name"].get<std::string>();
    client.config_path = item["configPath"].get<std::string>();
    const auto& format = item["format"].get_ref<const std::string&>();
    auto known = format_from(format);
    if (!known)
        return fail(
            "unknown variant, expected one of `json`, `typed-json`, `open-code`, `copilot`, `toml` at `format`" +
            where);
    client.format = *known;
    return client;
}

// The first client with exactly this id.
const Client* find(const std::vector<Client>& clients, std::string_view id) {
    for (const auto& client : clients)
        if (client.id == id) return &client;
    return nullptr;
}

// owns() looks for these three values in this order. A change to one side alone would make every
// entry written here read as another connection's.
std::vector<std::string> connection_args(const Client& client, std::string_view bridge_path) {
    return {std::string(bridge_path), "--client", client.id};
}

}  // namespace

std::string_view format_text(ClientFormat format) {
    for (const auto& [value, text] : FORMATS)
        if (value == format) return text;
    // Each enumerator has a row in FORMATS, so this is reached only with a value cast from outside
    // the enum.
    return "json";
}

std::optional<ClientFormat> format_from(std::string_view text) {
    for (const auto& [value, name] : FORMATS)
        if (name == text) return value;
    return std::nullopt;
}

agent_targets::TargetFormat target_format(ClientFormat format) {
    using agent_targets::TargetFormat;
    // Without a default case the compiler can warn when a new enumerator has no branch.
    switch (format) {
        case ClientFormat::Json: return TargetFormat::Json;
        case ClientFormat::TypedJson: return TargetFormat::TypedJson;
        case ClientFormat::OpenCode: return TargetFormat::OpenCode;
        case ClientFormat::Copilot: return TargetFormat::Copilot;
        case ClientFormat::Toml: return TargetFormat::Toml;
    }
    return TargetFormat::Json;
}

std::string container(ClientFormat format) {
    if (format == ClientFormat::OpenCode) return "mcp";
    // TOML has no container member to name; remove_connection() accordingly calls remove_toml
    // without one.
    if (format == ClientFormat::Toml) return "";
    return "mcpServers";
}

void to_json(json::Ordered& out, const ClientStatus& status) {
    out = json::Ordered::object();
    out["id"] = status.id;
    out["name"] = status.name;
    out["configPath"] = status.config_path;
    out["format"] = format_text(status.format);
    out["registered"] = status.registered;
    out["error"] = json::or_null(status.error);
    // A missing activity is written as null, so the member is present for unregistered clients
    // too.
    out["activity"] = status.activity ? *status.activity : json::Ordered(nullptr);
}

Result<std::vector<Client>> read(const fs::path& plugins_dir) {
    const fs::path path = plugins_dir / CLIENTS_FILE;
    std::string text;
    const auto outcome = ::files::read_regular(path.c_str(), text);
    // Only a missing file counts as the empty list. If another failure, such as a denied
    // permission, did so too, add() would save its one new client over a list it could not read.
    if (outcome.status == ::files::ReadOutcome::Status::Failed && outcome.error == ENOENT) return std::vector<Client>{};
    if (outcome.status == ::files::ReadOutcome::Status::NotRegular) return fail(::files::os_error(EINVAL));
    if (!outcome) return fail(::files::os_error(outcome.error));
    if (!utf8::valid(text)) return fail("stream did not contain valid UTF-8");
    auto document = strict_json::parse(text, [](int, const std::string&) { return true; });
    if (!document) return document.release_error();
    if (!document->is_array()) return fail("invalid type: " + json::describe(*document) + ", expected a sequence");
    std::vector<Client> clients;
    // One bad entry fails the whole read. Skipping it would lose it for good at the next save,
    // which writes only what was read.
    for (std::size_t i = 0; i < document->size(); ++i) clients.push_back(TRY(decode((*document)[i], i)));
    return clients;
}

Result<std::string> clients_text(const std::vector<Client>& clients) {
    if (clients.empty()) return std::string("[]");
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& client : clients)
        list.push_back({{"id", client.id},
                        {"name", client.name},
                        {"configPath", client.config_path},
                        {"format", format_text(client.format)}});
    // dump() throws on bytes that are not UTF-8, and a Linux path from add() may hold such bytes.
    // The exception has to end here: passing through locked() it would poison the lock, while as
    // an error it only fails this save, before the file is touched.
    try {
        return list.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return fail(json::without_echo(e.what()));
    }
}

Result<void> save(const fs::path& plugins_dir, const std::vector<Client>& clients) {
    auto text = TRY(clients_text(clients));
    return bridge::write_private(plugins_dir / CLIENTS_FILE, text);
}

Result<void> add(const fs::path& plugins_dir, std::string_view raw_name, const fs::path& path, ClientFormat format) {
    auto name = valid_name(raw_name);
    if (!name) return fail(std::string(BAD_NAME));
    std::error_code ec;
    // With the error code given, the check reports a missing file as false instead of throwing, so
    // a relative path, a folder and a missing file share one message.
    if (!path.is_absolute() || !fs::is_regular_file(path, ec)) return fail(std::string(BAD_PATH));
    // Judged on the path as given: for a link, its own name counts and not that of the file it
    // leads to.
    if (!extension_fits(path, format)) return fail(std::string(BAD_EXTENSION));
    // Links and dots are resolved before the duplicate check, so that two spellings of one file
    // compare equal: "/etc/./x.json" becomes "/etc/x.json" when no links are involved.
    const fs::path canonical = fs::canonical(path, ec);
    if (ec) return fail(::files::os_error(ec.value()));
    return locked([&]() -> Result<void> {
        auto clients = TRY(read(plugins_dir));
        // The format plays no part in the comparison: a file can be listed once only, even under
        // another format.
        for (const auto& client : clients)
            if (fs::path(client.config_path) == canonical) return fail(std::string(DUPLICATE));
        // Neither result is stored. The two calls are there to fail: a file that cannot be read,
        // or that registered() refuses, never reaches the list.
        auto text = TRY(agents::read(canonical));
        TRY(agents::registered(target_format(format), container(format), text, NO_BRIDGE));
        clients.push_back({uuid::v4(), std::move(*name), canonical.string(), format});
        return save(plugins_dir, clients);
    });
}

namespace {

// `owned` for the entry already read from the client's file (none: no entry).
Result<bool> owns(const Client& client, const std::optional<json::Value>& entry, std::string_view bridge_path) {
    // The three outcomes steer the callers: false means there is nothing to protect and connect()
    // may write a new entry, true means that the entry is this client's own, and an error means
    // that it must be left alone.
    if (!entry) return false;
    const json::Value* args = nullptr;
    if (entry->is_object()) {
        // Entries come in two shapes: a list "args" beside the program, or a list "command" that
        // holds program and arguments together. "args" is taken first; an entry with neither list
        // cannot be matched and counts as foreign.
        if (auto found = entry->find("args"); found != entry->end() && found->is_array()) {
            args = &*found;
        } else if (auto command = entry->find("command"); command != entry->end() && command->is_array()) {
            args = &*command;
        }
    }
    if (args == nullptr) return fail(std::string(OTHER_CONNECTION));
    const std::array<std::string_view, 3> wanted = {bridge_path, "--client", client.id};
    // Slides a window of three over the list. For ["node", bridge path, "--client", id] the window
    // at 0 fails on "node" and the one at 1 matches. The sum stands on the left because size() - 3
    // would wrap round for a shorter list; as written, such a list skips the loop.
    for (std::size_t i = 0; i + wanted.size() <= args->size(); ++i) {
        bool all = true;
        for (std::size_t k = 0; k < wanted.size() && all; ++k) {
            const auto& item = (*args)[i + k];
            all = item.is_string() && item.get_ref<const std::string&>() == wanted[k];
        }
        if (all) return true;
    }
    return fail(std::string(OTHER_CONNECTION));
}

}  // namespace

Result<bool> owned(const Client& client, std::string_view text, std::string_view bridge_path) {
    auto entry = TRY(agents::registration_entry(target_format(client.format), container(client.format), text));
    return owns(client, entry, bridge_path);
}

Result<void> remove_connection(const Client& client, std::string_view text) {
    auto edited = TRY(mcp_servers::edit_keeping_bom(text, [&](std::string_view rest) -> Result<std::string> {
        if (client.format == ClientFormat::Toml) return mcp_edit::remove_toml(rest, ENTRY);
        return mcp_edit::remove_json(rest, {container(client.format)}, ENTRY);
    }));
    // The new content derives from the text the caller passed in, so the caller has to read the
    // file under the same hold of LOCK.
    return integration_config::write_config_with(client.config_path, edited, integration_config::Backup::Yes);
}

Result<std::vector<ClientStatus>> list(const fs::path& plugins_dir, std::string_view bridge_path) {
    return locked([&]() -> Result<std::vector<ClientStatus>> {
        auto clients = TRY(read(plugins_dir));
        std::vector<ClientStatus> out;
        out.reserve(clients.size());
        for (const auto& client : clients) {
            ClientStatus status{client.id, client.name, client.config_path, client.format, false, {}, {}};
            // One read and one parse per client: the gateway asks for this list on every request
            // that carries a registration.
            auto text = agents::read(client.config_path);
            // A failed read is turned into a failed entry, so that both kinds of failure reach the
            // same branch below and the loop goes on with the next client.
            Result<std::optional<json::Value>> entry =
                text ? agents::registration_entry(target_format(client.format), container(client.format), *text)
                     : Result<std::optional<json::Value>>(fail(text.error()));
            if (!entry) {
                status.error = entry.error();
            } else if (auto mine = owns(client, *entry, bridge_path); !mine) {
                status.error = mine.error();
            } else if (*mine) {
                // Carrying the client's id is not enough to count as registered;
                // entry_registered() has the last word. The first star opens the Result and the
                // second the optional, which holds a value because owns() returned true.
                auto on = agents::entry_registered(**entry, bridge_path);
                if (on)
                    status.registered = *on;
                else
                    status.error = on.error();
            }
            out.push_back(std::move(status));
        }
        return out;
    });
}

Result<void> connect(const fs::path& plugins_dir, std::string_view id, std::string_view bridge_path, bool connected) {
    return locked([&]() -> Result<void> {
        const auto clients = TRY(read(plugins_dir));
        const Client* client = find(clients, id);
        if (client == nullptr) return fail(std::string(UNKNOWN));
        auto text = TRY(agents::read(client->config_path));
        // Settled before either branch: when owned() fails, as it does for a foreign entry,
        // connecting ends here too, before anything is written.
        const bool mine = TRY(owned(*client, text, bridge_path));
        if (connected) {
            // Looked up only for connecting, so a client can still be disconnected after Node.js
            // and Bun are gone.
            auto runtime = agents::runtime();
            if (!runtime) return fail(std::string(NO_RUNTIME));
            TRY(agents::register_one(client->config_path, target_format(client->format), container(client->format),
                                     *runtime, connection_args(*client, bridge_path), std::nullopt));
        } else {
            // False can only mean that there is no entry at all, since a foreign one has already
            // returned its error above.
            if (!mine) return fail(std::string(NOT_CONNECTED));
            TRY(remove_connection(*client, text));
        }
        // Raised last and still under LOCK, so a failed step leaves the count as it was.
        catalog::REVISION.fetch_add(1);
        return {};
    });
}

Result<void> forget(const fs::path& plugins_dir, std::string_view id, std::string_view bridge_path) {
    return locked([&]() -> Result<void> {
        auto clients = TRY(read(plugins_dir));
        const Client* client = find(clients, id);
        if (client == nullptr) return fail(std::string(UNKNOWN));
        // When this read fails, the client stays on the list: dropping it could leave an entry
        // behind in a file nobody looked into.
        auto text = TRY(agents::read(client->config_path));
        // A foreign entry or a file that does not parse is left as it is.
        if (auto mine = owned(*client, text, bridge_path); mine && *mine) TRY(remove_connection(*client, text));
        const std::string gone(id);
        // Removes every item with this id, where find() took the first. The pointer client leads
        // into this vector and must not be used from here on.
        std::erase_if(clients, [&](const Client& item) { return item.id == gone; });
        // Saved after the client's own file is done. If the removal there fails, the client is
        // still listed and can be forgotten again; in the other order an entry could remain whose
        // id no list knows.
        TRY(save(plugins_dir, clients));
        catalog::REVISION.fetch_add(1);
        return {};
    });
}

}  // namespace plugins::clients
