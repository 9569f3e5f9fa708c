#pragma once
// TOML reading for the text editors (private to this folder): toml++ parses and compares only;
// edits are the editors' own byte splicing.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "support/json.hpp"
#include "support/result.hpp"

namespace toml_text {

// The document, or the TOML reader's message with its line and column.
Result<toml::table> parse(std::string_view text);

// A TOML value as JSON (dates and times as their TOML text).
json::Value to_json(const toml::node& node);

// `text` with a table appended after an empty line: the header line, then one "key = value" line
// per field (values already in TOML form), every line ending as the text's own lines do. A last
// line without its line feed gets one, and the table then ends without one, so that taking the
// table out again (mcp_edit::remove_toml) gives the text back byte for byte.
std::string append_table(std::string_view text, std::string_view header,
                         const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace toml_text
