#pragma once
// UTF-8 on hot paths: validity (as strict as the standard: no overlong forms,
// no surrogates, nothing above U+10FFFF; a zero byte is valid), decoding and encoding single
// characters, UTF-16 lengths and character boundaries.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace utf8 {

bool valid(std::string_view bytes);

// Why `bytes` is not UTF-8, in the common decoder's words ("invalid utf-8 sequence of {} bytes from
// index {}", "incomplete utf-8 byte sequence from index {}"); none when it is valid.
std::optional<std::string> error_text(std::string_view bytes);

// The text with every invalid sequence replaced by one U+FFFD (its longest prefix that could have
// started a valid character), as the usual lossy decoders do.
std::string lossy(std::string_view bytes);

// Bytes at the end of `bytes` that begin a character but stop before its end (0 to 3): a stream
// keeps them for the next chunk instead of replacing them.
std::size_t cut_off_tail(std::string_view bytes);
// Valid UTF-8 as UTF-16 little-endian bytes (an invalid sequence becomes U+FFFD).
std::string to_utf16le(std::string_view text);
// UTF-16 little-endian bytes as UTF-8; nothing for an odd length, an unpaired surrogate or a NUL.
std::optional<std::string> from_utf16le(std::string_view bytes);

// The character at `i` (< s.size()) and its length in bytes. A byte that does not start a valid
// sequence decodes as itself, one byte long, so any bytes can be walked character by character.
char32_t decode(std::string_view s, std::size_t i, std::size_t& length);

// Appends the UTF-8 form of a character.
void append(std::string& out, char32_t cp);

// Code units in UTF-16: 1 for a character of one to three bytes, 2 for a four-byte one.
inline std::size_t utf16_length(std::string_view bytes) {
    std::size_t units = 0;
    for (unsigned char c : bytes) {
        if ((c & 0xC0) != 0x80) ++units;
        if (c >= 0xF0) ++units;
    }
    return units;
}

// The code point starting at `i` (U+FFFD for a broken sequence) and its length in bytes.
std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view s, std::size_t i);

// Unicode's White_Space property.
bool white_space(std::uint32_t cp);

// The text without leading and trailing Unicode white space.
std::string_view trim(std::string_view s);

inline bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first character boundary at or after `i` (at most `s.size()`).
inline std::size_t boundary_forward(std::string_view s, std::size_t i) {
    while (i < s.size() && is_continuation(s[i])) ++i;
    return i;
}

// The last character boundary at or before `i`.
inline std::size_t boundary_backward(std::string_view s, std::size_t i) {
    while (i > 0 && i < s.size() && is_continuation(s[i])) --i;
    return i;
}

}  // namespace utf8
