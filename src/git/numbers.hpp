#pragma once
// Decimal numbers in git's output, read with the reader's messages where a Part passes them on.

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/result.hpp"

namespace git::numbers {

// Optional "+" or "-", then digits only; none when empty, a sign alone, another character or out of range.
std::optional<std::int64_t> signed64(std::string_view text);
// Optional "+", then digits only.
std::optional<std::uint64_t> unsigned64(std::string_view text);
// Optional "+", then digits; the errors are "cannot parse integer from empty string",
// "invalid digit found in string" and "number too large to fit in target type".
Result<std::uint32_t> unsigned32(std::string_view text);

}  // namespace git::numbers
