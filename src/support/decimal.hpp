#pragma once
// An unsigned decimal number as the system's readers take one: one leading "+" accepted, nothing
// before or after the digits, no sign "-", no overflow of the type.

#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>

namespace decimal {

template <typename U>
requires std::is_unsigned_v<U> std::optional<U> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    U value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace decimal
