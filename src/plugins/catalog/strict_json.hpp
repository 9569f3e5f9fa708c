#pragma once
// Reading the plugin files that must not hold a member twice: nlohmann keeps the last of two equal
// names without a word, so the reader's callback watches the names instead. Messages are the
// reader's own, without the text it last read (the files are the user's), or "duplicate field
// `{name}` at line {l}, column {c}".

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace plugins::strict_json {

// Whether member names at this nesting depth (1: the top-level object's members) must be unique;
// `name` is the member's name.
using Watched = std::function<bool(int depth, const std::string& name)>;

// The document, or the reader's message; only white space may follow the value.
Result<nlohmann::json> parse(std::string_view text, const Watched& watched);

}  // namespace plugins::strict_json
