#pragma once
// The coding-agent command-line tools the system knows, and which of them are installed here. The
// catalog only looks at the file system: it never starts a child. Stateless and reentrant.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace cli_catalog {

struct Row {
    std::string_view id;
    std::string_view name;
    std::string_view program;      // the command name looked up on the machine
    std::string_view npm_package;  // empty when the tool is not installed with npm
};

// The 36 rows, in the order the launch menu lists them.
std::span<const Row> rows();

struct DetectedCli {
    std::string id;
    std::string name;
    std::string program;  // the file to start (lossy UTF-8)
};
void to_json(nlohmann::ordered_json& out, const DetectedCli& cli);

// `name` on the process's own PATH (from its working folder); else an existing regular file of
// that name in ~/.local/bin, ~/.cargo/bin, ~/.bun/bin or $APPDATA/npm (executable or not).
std::optional<std::filesystem::path> find_program(std::string_view name);

// An npm launcher (cmd, bat, ps1) becomes its package's "bin" entry, canonical and inside the
// package folder; any other path is answered unchanged. Errors: "Select the actual executable or
// JavaScript entry point.", "Invalid CLI path", "CLI package not found beside its npm launcher.",
// "CLI package manifest not found.", "Invalid CLI package manifest.", "CLI package has no matching
// executable entry.", "CLI package executable is missing.", "CLI package entry escapes its
// installation folder.".
Result<std::filesystem::path> resolve_program(const std::filesystem::path& path);

// The installed tools in catalog order: located, resolved, runnable, one per file (first row wins).
std::vector<DetectedCli> detect_agent_clis();

}  // namespace cli_catalog
