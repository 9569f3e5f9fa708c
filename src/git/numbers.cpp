/*
 * Reads decimal numbers strictly: an optional sign is taken off, the rest must be digits
 * throughout, and only then does from_chars convert it, which leaves range as the one thing that
 * can still fail.
 */
#include "git/numbers.hpp"

#include <charconv>

namespace git::numbers {
namespace {

bool all_digits(std::string_view text) {
    // Also turns away a sign standing alone, which is empty once the sign is removed.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

template <typename T>
std::optional<T> parse_digits(std::string_view digits) {
    T n;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // `n` has no value until the conversion succeeds, so it is read only after this check.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

}  // namespace

std::optional<std::int64_t> signed64(std::string_view text) {
    bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (!all_digits(text)) return std::nullopt;
    if (!negative) return parse_digits<std::int64_t>(text);
    // The minus goes back before converting because the lowest value, -9223372036854775808, has no
    // positive counterpart in 64 bits.
    std::string with_sign = "-" + std::string(text);
    return parse_digits<std::int64_t>(with_sign);
}

std::optional<std::uint64_t> unsigned64(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (!all_digits(text)) return std::nullopt;
    return parse_digits<std::uint64_t>(text);
}

Result<std::uint32_t> unsigned32(std::string_view text) {
    if (text.empty()) return fail("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (!all_digits(digits)) return fail("invalid digit found in string");  // a lone "+" included
    if (auto n = parse_digits<std::uint32_t>(digits)) return *n;
    return fail("number too large to fit in target type");
}

}  // namespace git::numbers
