// Settings text to JSON: a byte order mark is dropped, comments become a line feed (line comment) or
// a blank (block comment), commas before "}" or "]" are dropped, then the result must parse as an
// object. Both passes share one string rule: a quote starts or ends a string, a backslash carries the
// next character.

#include <cstdint>

#include "config/config.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace config {
namespace {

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
            if (c == '\\' && i + 1 < in.size())
                out.text.push_back(in[++i]);
            else if (c == '"')
                in_string = false;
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
            if (c == '\\' && i + 1 < in.size())
                out.push_back(in[++i]);
            else if (c == '"')
                in_string = false;
            ++i;
            continue;
        }
        if (c == ',' && last_significant != 0 && last_significant != ',' && last_significant != ':' &&
            last_significant != '[' && last_significant != '{') {
            std::size_t j = i + 1;
            while (j < in.size()) {
                auto [cp, length] = utf8::code_point_at(in, j);
                if (!utf8::white_space(cp)) break;
                j += length;
            }
            if (j < in.size() && (in[j] == '}' || in[j] == ']')) {
                ++i;
                continue;
            }
        }
        auto [cp, length] = utf8::code_point_at(in, i);
        out.append(in.substr(i, length));
        if (!utf8::white_space(cp)) last_significant = length == 1 ? c : 1;
        if (c == '"') in_string = true;
        i += length;
    }
    return out;
}

}  // namespace

Result<json::Value> parse(std::string_view text) {
    if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Stripped stripped = strip_comments(text);
    if (stripped.unclosed_block) return fail("quillmark.json has a comment that is never closed.");
    auto parsed = json::parse(drop_trailing_commas(stripped.text));
    if (!parsed) return fail("quillmark.json is not valid JSON: " + json::without_echo(parsed.error()));
    if (!parsed->is_object()) return fail("quillmark.json must contain a JSON object.");
    return std::move(*parsed);
}

}  // namespace config
