#pragma once
// The bridge script "mcp-bridge.cjs" as stored in the program (src/plugins/gateway/mcp-bridge.cjs, embedded
// byte for byte at build time): what agents run as their MCP server.

#include <string_view>

namespace plugins::bridge {

std::string_view script();

}  // namespace plugins::bridge
