#pragma once
// The desktop applications on this machine that agents can drive through their own MCP server: the
// catalog's local applications whose server program is found. Detection probes the file system
// for two programs per application, so its result is kept for 300 seconds (memory only; the lock
// guards only copying the list in or out, never the probing).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/apps/app_mcp.hpp"
#include "support/json_fwd.hpp"

namespace plugins::app_discovery {

// One application; paths as text with invalid UTF-8 replaced by U+FFFD.
struct App {
    std::string id;
    std::string name;
    std::string prog_id;                    // an automation class name; empty for detected applications
    std::string executable;                 // the application's own program, else its server's path
    std::optional<app_mcp::McpServer> mcp;  // detected applications only
    bool operator==(const App&) const = default;
};
// {"id", "name", "progId", "executable"}: the server never leaves the native side.
void to_json(json::Ordered& out, const App& app);

// A catalog "mcp" text split on white space: the server program name (ASCII letters, digits, "-"
// and "_" only, never a path) and its arguments; none when it names no such program.
struct ServerLine {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const ServerLine&) const = default;
};
std::optional<ServerLine> server_line(std::string_view mcp);

// The detected applications in catalog order (the first entry of an id wins). A list detected
// less than 300 seconds ago is answered again unless `refresh` asks for a new detection.
std::vector<App> detected(bool refresh);

// The registry: the detected applications less those the settings' "applications" section hides
// ("hide": ids, exact), then its valid "add" entries in their order (see `added`).
std::vector<App> apps(bool refresh);

// The "add" entries that pass every check, in order: a lower-case id of 1 to 64 bytes that is
// neither one of `taken` nor added before; a progId of 1 to 128 ASCII letters, digits, "." and "_"
// that names none of the refused automation classes; a name of 1 to 64 characters without
// control characters; an absolute path to an existing regular file outside the Windows folder.
std::vector<App> added(const nlohmann::json& entries, const std::vector<std::string>& taken);

// The registry's application with that id, else a detected one (a hidden one included), or none.
std::optional<App> for_catalog(std::string_view id);

// Tests only: moves the detection cache's clock forward.
void advance_clock(std::chrono::seconds by);

}  // namespace plugins::app_discovery
