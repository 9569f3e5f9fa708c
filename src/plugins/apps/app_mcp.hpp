#pragma once
// The MCP server that a desktop application brings along, and where its programs are found.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plugins::app_mcp {

// How an application's own MCP server is started.
struct McpServer {
    std::string command;  // full path of the server program
    std::vector<std::string> args;
    bool operator==(const McpServer&) const = default;
};

// The program `program` of the application `id` named `name`, in this order:
// 1. cli_catalog::find_program (PATH, then the user's own bin folders);
// 2. the folders $LOCALAPPDATA/Programs/{name, id}, $ProgramFiles/{name, id},
//    $ProgramFiles(x86)/{name, id} (each only when the variable is set) and
//    /Applications/{name}.app/Contents/MacOS, each as folder/program, then folder/bin/program.
// The first existing regular file (links followed) wins; none when there is none.
std::optional<std::filesystem::path> locate(std::string_view program, std::string_view id, std::string_view name);

}  // namespace plugins::app_mcp
