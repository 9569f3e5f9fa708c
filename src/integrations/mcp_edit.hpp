#pragma once
// Adding and removing MCP server entries in other tools' JSON(C) and TOML files by splicing bytes
// into the text: comments, member order, spacing and unrelated lines stay as they were. Every edit
// is checked by reading the new text and comparing the whole document with the one the edit should
// give; a mismatch refuses the edit. Texts come without a leading byte order mark.
//
// JSON positions are found in the comment-blanked copy (integration_config::clean_jsonc) and the
// pieces are cut from the input at the same indices. Whitespace here: tab, line feed, form feed,
// carriage return, space.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace plugins::mcp_edit {

struct Member {
    std::size_t key;    // the key's opening quote
    std::size_t value;  // the value's first byte
    std::size_t end;    // just past the value
};

// Index just past the value that starts at `i` (the text's end when a bracket never closes).
std::size_t skip_value(std::string_view text, std::size_t i);
// The member `name` of the object whose "{" is at `i`, or none.
std::optional<Member> member(std::string_view text, std::size_t i, std::string_view name);
// Start of the value of the top-level member `name`, or none.
std::optional<std::size_t> object_at(std::string_view text, std::string_view name);

// Adds {name: entry} as the first member of the object under `container` (creating it).
Result<std::string> add_json(std::string_view text, std::string_view container, std::string_view name,
                             const json::Value& entry);
// Removes the member `name` of the object reached by `path` from the top-level object.
Result<std::string> remove_json(std::string_view text, const std::vector<std::string>& path, std::string_view name);

// Sets the member `name` of the object reached by `path` from the top-level object to `value`:
// only that value's bytes are replaced, or the member is added first in its object.
Result<std::string> set_json(std::string_view text, const std::vector<std::string>& path, std::string_view name,
                             const json::Value& value);

// A TOML entry: (key, value) pairs whose compact JSON is valid TOML (strings, arrays of strings).
using TomlFields = std::vector<std::pair<std::string, json::Value>>;
// Appends the table [mcp_servers."name"] with the fields.
Result<std::string> add_toml(std::string_view text, std::string_view name, const TomlFields& fields);
// Removes the table [mcp_servers.name] and its sub-tables, line by line, with the blank line before
// it: the inverse of add_toml, byte for byte.
Result<std::string> remove_toml(std::string_view text, std::string_view name);

}  // namespace plugins::mcp_edit
