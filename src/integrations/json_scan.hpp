#pragma once
// Byte scanning shared by the format-preserving JSON editors (private to this folder). Positions are
// found in a comment-blanked copy (integration_config::clean_jsonc) and used on the original text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace json_scan {

inline constexpr std::size_t NONE = std::string_view::npos;

// The four bytes the plugin-list edits skip: space, tab, line feed, carriage return.
inline bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// JSON's whitespace plus form feed, as the server-entry edits skip it.
inline bool json_space(char c) { return ascii_space(c) || c == '\f'; }

// Index just past the closing quote of the string literal whose opening quote is at `i` (a
// backslash carries the next byte), or NONE when it never closes.
inline std::size_t string_end(std::string_view s, std::size_t i) {
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] == '\\')
            ++j;
        else if (s[j] == '"')
            return j + 1;
    }
    return NONE;
}

template <typename Space>
std::size_t skip_forward(std::string_view s, std::size_t i, Space space) {
    while (i < s.size() && space(s[i])) ++i;
    return i;
}

// The decoded text of a JSON string literal, or nothing when it is not one.
std::optional<std::string> decode_string(std::string_view literal);

// `text` as a JSON string literal (quotes and escapes as JSON writes them).
std::string quote(std::string_view text);

// Compact JSON, object members in ascending key order.
std::string compact(const json::Value& value);

// Strict JSON; the error is the reader's message without the token it last read (foreign files may
// hold secrets, which must reach neither standard error nor the page).
Result<json::Value> parse(std::string_view text);

// clean_jsonc, then parse.
Result<json::Value> parse_jsonc(std::string_view text);

// True when the text holds nothing but Unicode white space.
bool blank(std::string_view text);

}  // namespace json_scan
