#pragma once
// The JSON value names for headers; the full reader and writer come with support/json.hpp.

#include <nlohmann/json_fwd.hpp>

namespace json {

using Value = nlohmann::json;            // generic values: object keys in ascending byte order
using Ordered = nlohmann::ordered_json;  // records: members in declared order

}  // namespace json
