#pragma once
// This installation's own MCP server entry, always named "quillmark", spliced into and out of the
// MCP configuration of coding agents and user-added clients (JSON, JSON with comments, TOML). As in
// mcp_edit, positions come from the comment-blanked copy, pieces from the input text, and every
// edit is checked by reading its result. Pure functions; the callers own the files.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace plugins::config_edit {

inline constexpr std::string_view ENTRY_NAME = "quillmark";

// Index of the value of the top-level member `key` in comment-blanked JSON, or none. Started at a
// member's value, it finds the members of that value.
std::optional<std::size_t> root_value(std::string_view text, std::string_view key);

// Adds "quillmark": entry as the first member of the object under `container` (creating it); an
// existing "quillmark" member leaves the text unchanged, whatever it holds.
Result<std::string> add_json_server(std::string_view text, std::string_view container, const json::Value& entry);

// Completes the existing entry with the members of `defaults` it lacks; present members stay.
Result<std::string> add_json_defaults(std::string_view text, std::string_view container, const json::Value& defaults);

// The value of `quillmark` in table `mcp_servers` (as JSON), none when absent, or the TOML reader's message.
Result<std::optional<json::Value>> toml_server(std::string_view text);

// Appends [mcp_servers.quillmark] with the command and arguments; an existing entry leaves the text unchanged.
Result<std::string> add_toml_args(std::string_view text, std::string_view command,
                                  const std::vector<std::string>& args);

}  // namespace plugins::config_edit

namespace plugins::mcp_servers {

using TextEdit = std::function<Result<std::string>(std::string_view)>;

// The length of the byte order marks (any number) at the start of the text.
std::size_t bom_length(std::string_view text);

// Runs the edit below any number of leading byte order marks and puts them back in front.
Result<std::string> edit_keeping_bom(std::string_view text, const TextEdit& edit);

}  // namespace plugins::mcp_servers
