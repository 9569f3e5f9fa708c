#pragma once
// User-added MCP clients: programs outside the coding-agent table that take their MCP servers from a
// configuration file. The list lives in "clients.json" of the plugins folder (written whole through
// bridge::write_private); connecting one writes the bridge entry "quillmark" with the arguments
// [bridge path, "--client", id] into its file, so the gateway can tell which client calls.
//
// LOCK is held from the read of "clients.json" to the last write of the operation, the client's own
// file included, and no other lock is taken under it. A holder that ends by an exception poisons
// it: every later operation fails with POISONED.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/agent_targets.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace plugins::clients {

inline constexpr std::string_view CLIENTS_FILE = "clients.json";
inline constexpr std::string_view POISONED = "poisoned lock: another task failed inside";
inline constexpr std::string_view UNKNOWN = "Unknown MCP client";
inline constexpr std::string_view OTHER_CONNECTION =
    "The quillmark entry belongs to another connection; it was left unchanged";

enum class ClientFormat { Json, TypedJson, OpenCode, Copilot, Toml };
std::string_view format_text(ClientFormat format);
std::optional<ClientFormat> format_from(std::string_view text);
// The target format whose entry shape the client's file takes.
agent_targets::TargetFormat target_format(ClientFormat format);
// The member holding the server list: "mcp" for open-code, "mcpServers" for the other JSON ones.
std::string container(ClientFormat format);

struct Client {
    std::string id;  // lower-case UUID v4, fixed when added
    std::string name;
    std::string config_path;  // absolute and canonical
    ClientFormat format = ClientFormat::Json;
};

struct ClientStatus {
    std::string id;
    std::string name;
    std::string config_path;
    ClientFormat format = ClientFormat::Json;
    bool registered = false;
    std::optional<std::string> error;
    std::optional<json::Ordered> activity;  // filled by the plugin state for registered clients
};
void to_json(json::Ordered& out, const ClientStatus& status);

// The process-wide lock of "clients.json" and the clients' files, poisoned by a failed holder.
struct Lock {
    std::mutex mutex;
    bool poisoned = false;
};
inline Lock LOCK;

// "clients.json" read strictly; a missing file is the empty list. Callers hold LOCK.
Result<std::vector<Client>> read(const std::filesystem::path& plugins_dir);
// The list's file text: two-space indented, "[]" when empty, no final line feed.
Result<std::string> clients_text(const std::vector<Client>& clients);
// Writes the whole list. Callers hold LOCK.
Result<void> save(const std::filesystem::path& plugins_dir, const std::vector<Client>& clients);

// Appends a new, unconnected client; the client's file is not written.
Result<void> add(const std::filesystem::path& plugins_dir, std::string_view name, const std::filesystem::path& path,
                 ClientFormat format);
// One status per client in file order; a client's broken file only gives it its "error".
Result<std::vector<ClientStatus>> list(const std::filesystem::path& plugins_dir, std::string_view bridge_path);
// Writes (connected) or removes (not connected) the client's entry; REVISION + 1 after success.
Result<void> connect(const std::filesystem::path& plugins_dir, std::string_view id, std::string_view bridge_path,
                     bool connected);
// Removes the client's own entry when it has one, then the client from the list; REVISION + 1.
Result<void> forget(const std::filesystem::path& plugins_dir, std::string_view id, std::string_view bridge_path);

// Whether the file holds this client's connection: false without an entry, true when its argument
// list holds [bridge path, "--client", id] in a row, OTHER_CONNECTION for any other entry.
Result<bool> owned(const Client& client, std::string_view text, std::string_view bridge_path);
// Removes the entry from the text (byte order marks kept) and writes the file with a backup.
Result<void> remove_connection(const Client& client, std::string_view text);

}  // namespace plugins::clients
