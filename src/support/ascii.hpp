#pragma once
// ASCII case folding for protocol tokens (header names, schemes, command-line switches): they
// compare this way whatever the process locale says.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ascii {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Byte tests on eight bytes at once, for scans that skip long clean runs. Both are exact: a borrow
// only carries past a byte that matched.
constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101ULL;
// Whether a byte of `word` is below `n` (at most 0x80).
constexpr bool any_below(std::uint64_t word, unsigned char n) {
    return ((word - EVERY_BYTE * n) & ~word & EVERY_BYTE * 0x80) != 0;
}
constexpr bool any_equal(std::uint64_t word, unsigned char byte) {
    const std::uint64_t x = word ^ (EVERY_BYTE * byte);
    return ((x - EVERY_BYTE) & ~x & EVERY_BYTE * 0x80) != 0;
}

// From `at`, the start of the first whole eight-byte block for which `flagged` holds, or of the
// trailing bytes when none does; the caller looks at the bytes from there one by one.
template <typename Flagged>
std::size_t skip_clean(std::string_view text, std::size_t at, Flagged flagged) {
    for (std::uint64_t word; text.size() - at >= 8; at += 8) {
        std::memcpy(&word, text.data() + at, 8);
        if (flagged(word)) break;
    }
    return at;
}

}  // namespace ascii
