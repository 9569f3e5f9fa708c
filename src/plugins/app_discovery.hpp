#pragma once
// The desktop applications on this machine that agents can drive through their own MCP server: the
// catalog's local applications whose server program is found. Detection probes the file system
// for two programs per application, so its result is kept for 300 seconds (memory only; the lock
// guards only copying the list in or out, never the probing).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/app_mcp.hpp"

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

// The detected application with that id, or none.
std::optional<App> for_catalog(std::string_view id);

}  // namespace plugins::app_discovery
