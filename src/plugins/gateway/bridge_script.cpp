#include "plugins/gateway/bridge_script.hpp"

// Defined by the assembler file that CMake generates.
extern "C" {
extern const char qm_script_mcp_bridge_cjs[], qm_script_mcp_bridge_cjs_end[];
}

namespace plugins::bridge {

std::string_view script() {
    return {qm_script_mcp_bridge_cjs,
            static_cast<std::string_view::size_type>(qm_script_mcp_bridge_cjs_end - qm_script_mcp_bridge_cjs)};
}

}  // namespace plugins::bridge
