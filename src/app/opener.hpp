#pragma once
// What the shell's opener hands to the system's handler: the page's own rule for external links,
// enforced natively as well.

#include <string_view>

#include "support/result.hpp"

namespace opener {

inline constexpr std::size_t MAX_ADDRESS = 8192;

// Succeeds for an http or https address with a host name and no user name or password, at most
// 8,192 characters as written and as parsed.
Result<void> check(std::string_view address);

}  // namespace opener
