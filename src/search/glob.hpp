#pragma once
// One compiled glob, in either of two dialects:
//   Search:    the project-search filter: "*" and "?" cross "/", a brace group holds one alternative,
//              no escape character.
//   Gitignore: ignore-file patterns: "*", "?" and classes never match "/", "\" escapes the next
//              character, braces are literal.
// In both, "**" as a whole path component matches any number of folders (none included): a leading
// "**/", a trailing "/**" and an inner "/**/". Matching is over bytes; "?" and classes take one UTF-8
// character.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace glob {

enum class Dialect : unsigned char { Search, Gitignore };

class Glob {
public:
    // Fails with a description of the first error ("unclosed character class; missing ']'").
    static Result<Glob> compile(std::string_view pattern, Dialect dialect);

    bool matches(std::string_view path) const;

    // A glob that is one literal text, or "*" followed by one (answers it), for fast callers.
    bool is_literal() const { return m_kind == Shape::Literal; }
    bool is_star_suffix() const { return m_kind == Shape::StarSuffix; }
    const std::string& literal() const { return m_literal; }

    enum class Op : unsigned char { Lit, Any, Star, StarAll, RecPrefix, RecSuffix, RecMiddle, Class };
    struct Range {
        char32_t lo, hi;
    };
    struct Token {
        Op op;
        bool negated = false;       // Class
        std::string text;           // Lit
        std::vector<Range> ranges;  // Class
    };

private:
    enum class Shape : unsigned char { General, Literal, StarSuffix };
    bool match_at(std::size_t ti, std::string_view s, std::size_t si, std::vector<std::uint8_t>* memo) const;
    bool match_memo(std::size_t ti, std::string_view s, std::size_t si, std::vector<std::uint8_t>* memo) const;

    std::vector<Token> m_tokens;
    bool m_cross = true;      // whether "*" and "?" match "/"
    unsigned m_variable = 0;  // tokens that match runs of varying length
    Shape m_kind = Shape::General;
    std::string m_literal;
};

}  // namespace glob
