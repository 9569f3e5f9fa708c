// Settings text to JSON: a byte order mark is dropped, comments become a line feed (line comment) or
// a blank (block comment), commas before "}" or "]" are dropped, then the result must parse as an
// object. Both passes share one string rule: a quote starts or ends a string, a backslash carries the
// next character.

#include <cstdint>

#include "config/config.hpp"
#include "support/json.hpp"

namespace config {
namespace {

// The code point starting at `i` (U+FFFD for a broken sequence) and its length.
std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
    auto byte = static_cast<unsigned char>(s[i]);
    std::size_t length = byte < 0x80 ? 1 : byte >> 5 == 0x6 ? 2 : byte >> 4 == 0xE ? 3 : byte >> 3 == 0x1E ? 4 : 0;
    if (length == 0 || i + length > s.size()) return {0xFFFD, 1};
    if (length == 1) return {byte, 1};
    std::uint32_t cp = byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (next & 0x3F);
    }
    return {cp, length};
}

bool unicode_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

struct Stripped {
    std::string text;
    bool unclosed_block = false;
};

Stripped strip_comments(std::string_view in) {
    Stripped out;
    out.text.reserve(in.size());
    bool in_string = false;
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (in_string) {
            out.text.push_back(c);
            if (c == '\\' && i + 1 < in.size()) out.text.push_back(in[++i]);
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
            out.text.push_back(c);
        } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '/') {
            auto eol = in.find('\n', i + 2);
            if (eol == std::string_view::npos) break;
            out.text.push_back('\n');
            i = eol;
        } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
            auto close = in.find("*/", i + 2);
            out.text.push_back(' ');
            if (close == std::string_view::npos) {
                out.unclosed_block = true;
                break;
            }
            i = close + 1;
        } else {
            out.text.push_back(c);
        }
    }
    return out;
}

std::string drop_trailing_commas(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    bool in_string = false;
    char last_significant = 0;  // the last non-blank character written; 1 for any multi-byte one
    for (std::size_t i = 0; i < in.size();) {
        char c = in[i];
        if (in_string) {
            out.push_back(c);
            last_significant = c;
            if (c == '\\' && i + 1 < in.size()) out.push_back(in[++i]);
            else if (c == '"') in_string = false;
            ++i;
            continue;
        }
        if (c == ',' && last_significant != 0 && last_significant != ',' && last_significant != ':' &&
            last_significant != '[' && last_significant != '{') {
            std::size_t j = i + 1;
            while (j < in.size()) {
                auto [cp, length] = code_point_at(in, j);
                if (!unicode_white_space(cp)) break;
                j += length;
            }
            if (j < in.size() && (in[j] == '}' || in[j] == ']')) {
                ++i;
                continue;
            }
        }
        auto [cp, length] = code_point_at(in, i);
        out.append(in.substr(i, length));
        if (!unicode_white_space(cp)) last_significant = length == 1 ? c : 1;
        if (c == '"') in_string = true;
        i += length;
    }
    return out;
}

// The reader's message without the token it last read: settings may hold secrets.
std::string without_echo(std::string message) {
    constexpr std::string_view LAST_READ = "; last read: '";
    auto start = message.find(LAST_READ);
    if (start == std::string::npos) return message;
    auto expected = message.rfind("'; expected ");
    if (expected != std::string::npos && expected >= start + LAST_READ.size())
        return message.erase(start, expected + 1 - start);
    return message.erase(start);
}

}  // namespace

Result<json::Value> parse(std::string_view text) {
    if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Stripped stripped = strip_comments(text);
    if (stripped.unclosed_block) return fail("quillmark.json has a comment that is never closed.");
    auto parsed = json::parse(drop_trailing_commas(stripped.text));
    if (!parsed) return fail("quillmark.json is not valid JSON: " + without_echo(parsed.error()));
    if (!parsed->is_object()) return fail("quillmark.json must contain a JSON object.");
    return std::move(*parsed);
}

}  // namespace config
