#pragma once
// TOML reading for the text editors (private to this folder): toml++ parses and compares only;
// edits are the editors' own byte splicing.

#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "support/json.hpp"
#include "support/result.hpp"

namespace toml_text {

// The document, or the TOML reader's message with its line and column.
Result<toml::table> parse(std::string_view text);

// A TOML value as JSON (dates and times as their TOML text).
json::Value to_json(const toml::node& node);

}  // namespace toml_text
