/*
 * Compiles a glob into a token list and matches whole paths against it. Parser builds the tokens,
 * then compile records whether "*" crosses "/" and picks a shortcut for plain literals and for a
 * star followed by a literal. Other patterns go through match_at, which walks fixed tokens in a
 * loop and recurses through match_memo at each wildcard. The memo belongs to one matches call and
 * is shared by the recursion below it.
 */
#include "search/glob.hpp"

#include "support/utf8.hpp"

namespace glob {
namespace {

using utf8::decode;

Glob::Token make_token(Glob::Op op) {
    Glob::Token t;
    t.op = op;
    return t;
}

class Parser {
public:
    Parser(std::string_view pattern, Dialect dialect) : m_p(pattern), m_dialect(dialect) {}

    Result<std::vector<Glob::Token>> run() {
        while (m_i < m_p.size()) {
            char c = m_p[m_i];
            if (c == '\\' && m_dialect == Dialect::Gitignore) {
                // In this dialect a backslash makes the next character literal; one that ends the
                // pattern stands for itself.
                ++m_i;
                if (m_i < m_p.size())
                    literal(m_p[m_i++]);
                else
                    literal('\\');
            } else if (c == '*') {
                stars();
            } else if (c == '?') {
                ++m_i;
                m_tokens.push_back(make_token(Glob::Op::Any));
            } else if (c == '[') {
                TRY(char_class());
            } else if (c == '{' && m_dialect == Dialect::Search) {
                if (m_in_braces) return fail("nested alternate groups are not allowed");
                if (m_p.find('}', m_i) == std::string_view::npos) return fail("unclosed alternate group; missing '}'");
                m_in_braces = true;
                ++m_i;
            } else if (c == '}' && m_in_braces) {
                m_in_braces = false;
                ++m_i;
            } else {
                literal(c);
                ++m_i;
            }
        }
        return std::move(m_tokens);
    }

private:
    // Neighbouring characters are merged into one token, so match_at can search for the whole text
    // after a star and compile can recognise a pattern that is a single literal.
    void literal(char c) {
        if (!m_tokens.empty() && m_tokens.back().op == Glob::Op::Lit)
            m_tokens.back().text.push_back(c);
        else
            m_tokens.push_back({Glob::Op::Lit, false, std::string(1, c), {}});
    }

    bool last_is_slash() const {
        return !m_tokens.empty() && m_tokens.back().op == Glob::Op::Lit && m_tokens.back().text.ends_with('/');
    }

    // Call only when last_is_slash() holds. The RecSuffix and RecMiddle tokens check for the slash
    // themselves, so leaving it in the literal would demand it twice. A literal that was just "/"
    // is removed entirely.
    void drop_last_slash() {
        auto& text = m_tokens.back().text;
        text.pop_back();
        if (text.empty()) m_tokens.pop_back();
    }

    void stars() {
        std::size_t start = m_i;
        while (m_i < m_p.size() && m_p[m_i] == '*') ++m_i;
        std::size_t run = m_i - start;
        bool at_start = start == 0;
        bool after_slash = !at_start && m_p[start - 1] == '/' && last_is_slash();
        bool at_end = m_i == m_p.size();
        bool before_slash = !at_end && m_p[m_i] == '/';
        if (run >= 2 && (at_start || after_slash) && (at_end || before_slash)) {
            if (at_start && at_end) {
                m_tokens.push_back(make_token(Glob::Op::StarAll));
            } else if (at_start) {
                ++m_i;  // the "/"
                m_tokens.push_back(make_token(Glob::Op::RecPrefix));
            } else if (at_end) {
                drop_last_slash();
                m_tokens.push_back(make_token(Glob::Op::RecSuffix));
            } else {
                drop_last_slash();
                ++m_i;
                m_tokens.push_back(make_token(Glob::Op::RecMiddle));
            }
            return;
        }
        if (m_tokens.empty() || m_tokens.back().op != Glob::Op::Star) m_tokens.push_back(make_token(Glob::Op::Star));
    }

    // Collects ranges of code points, a single character being a range with equal ends. A "]" in
    // first place is a member, so "[]a]" holds "]" and "a", and a "-" just before the closing
    // bracket is literal too. m_i moves only once the class is closed.
    Result<void> char_class() {
        std::size_t i = m_i + 1;
        Glob::Token cls = make_token(Glob::Op::Class);
        if (i < m_p.size() && (m_p[i] == '!' || m_p[i] == '^')) {
            cls.negated = true;
            ++i;
        }
        bool first = true;
        for (;;) {
            if (i >= m_p.size()) return fail("unclosed character class; missing ']'");
            if (m_p[i] == ']' && !first) break;
            first = false;
            if (m_p[i] == '\\' && m_dialect == Dialect::Gitignore && i + 1 < m_p.size()) ++i;
            std::size_t len = 0;
            char32_t lo = decode(m_p, i, len);
            i += len;
            char32_t hi = lo;
            if (i + 1 < m_p.size() && m_p[i] == '-' && m_p[i + 1] != ']') {
                ++i;
                if (m_p[i] == '\\' && m_dialect == Dialect::Gitignore && i + 1 < m_p.size()) ++i;
                hi = decode(m_p, i, len);
                i += len;
                if (hi < lo) return fail("invalid range; '" + text_of(lo) + "' > '" + text_of(hi) + "'");
            }
            cls.ranges.push_back({lo, hi});
        }
        m_i = i + 1;
        m_tokens.push_back(std::move(cls));
        return {};
    }

    static std::string text_of(char32_t cp) {
        std::string out;
        utf8::append(out, cp);
        return out;
    }

    std::string_view m_p;
    Dialect m_dialect;
    std::size_t m_i = 0;
    bool m_in_braces = false;
    std::vector<Glob::Token> m_tokens;
};

bool class_contains(const Glob::Token& token, char32_t cp) {
    bool in = false;
    for (const auto& r : token.ranges)
        if (cp >= r.lo && cp <= r.hi) {
            in = true;
            break;
        }
    return in != token.negated;
}

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern, Dialect dialect) {
    Parser parser(pattern, dialect);
    Glob glob;
    glob.m_tokens = TRY(parser.run());
    glob.m_cross = dialect == Dialect::Search;
    // Counts the tokens that may try several positions. RecSuffix is left out because it does a
    // single check.
    for (const auto& t : glob.m_tokens)
        if (t.op == Op::Star || t.op == Op::StarAll || t.op == Op::RecPrefix || t.op == Op::RecMiddle)
            ++glob.m_variable;
    const auto& toks = glob.m_tokens;
    if (toks.size() == 1 && toks[0].op == Op::Lit) {
        glob.m_kind = Shape::Literal;
        glob.m_literal = toks[0].text;
    } else if (toks.size() == 2 && toks[0].op == Op::Star && toks[1].op == Op::Lit &&
               (glob.m_cross || toks[1].text.find('/') == std::string::npos)) {
        // The star must cover everything before the literal, so matching comes down to a suffix
        // test.
        glob.m_kind = Shape::StarSuffix;
        glob.m_literal = toks[1].text;
    }
    return glob;
}

bool Glob::matches(std::string_view path) const {
    switch (m_kind) {
        case Shape::Literal: return path == m_literal;
        case Shape::StarSuffix:
            if (!path.ends_with(m_literal)) return false;
            // When stars stop at "/", the part before the suffix must hold none: "*.ts" accepts
            // "a.ts" but not "src/a.ts".
            return m_cross || path.substr(0, path.size() - m_literal.size()).find('/') == std::string_view::npos;
        case Shape::General: break;
    }
    if (m_variable < 2) return match_at(0, path, 0, nullptr);
    // Several wildcards: remember failed (token, position) pairs so that no pattern can take
    // exponential time.
    thread_local std::vector<std::uint8_t> memo;
    // One slot for each token index and path position, both including their end values. The buffer
    // is reused between calls on a thread, so it must be zeroed here: 0 is untried, 1 failed, 2
    // matched.
    memo.assign((m_tokens.size() + 1) * (path.size() + 1), 0);
    return match_at(0, path, 0, &memo);
}

bool Glob::match_memo(std::size_t ti, std::string_view s, std::size_t si, std::vector<std::uint8_t>* memo) const {
    if (!memo) return match_at(ti, s, si, nullptr);
    // Rows are tokens and columns are positions: for a path of 4 bytes, token 2 at position 3 uses
    // slot 2 * 5 + 3 = 13.
    auto& slot = (*memo)[ti * (s.size() + 1) + si];
    if (slot) return slot == 2;
    bool ok = match_at(ti, s, si, memo);
    slot = ok ? 2 : 1;
    return ok;
}

// Tells whether the tokens from ti on match all of s from si on. Fixed tokens advance both indexes
// and loop; a wildcard returns from inside its case, since the recursive call settles the rest.
bool Glob::match_at(std::size_t ti, std::string_view s, std::size_t si, std::vector<std::uint8_t>* memo) const {
    const std::size_t n = s.size();
    while (ti < m_tokens.size()) {
        const Token& t = m_tokens[ti];
        switch (t.op) {
            case Op::Lit:
                if (s.size() - si < t.text.size() || s.compare(si, t.text.size(), t.text) != 0) return false;
                si += t.text.size();
                ++ti;
                break;
            case Op::Any: {
                if (si >= n || (!m_cross && s[si] == '/')) return false;
                std::size_t len = 0;
                decode(s, si, len);
                si += len;
                ++ti;
                break;
            }
            case Op::Class: {
                if (si >= n || (!m_cross && s[si] == '/')) return false;
                std::size_t len = 0;
                if (!class_contains(t, decode(s, si, len))) return false;
                si += len;
                ++ti;
                break;
            }
            case Op::Star:
            case Op::StarAll: {
                bool cross = m_cross || t.op == Op::StarAll;
                // A final star takes whatever is left, so only a "/" it may not cross can stop it.
                if (ti + 1 == m_tokens.size()) return cross || s.find('/', si) == std::string_view::npos;
                const Token& next = m_tokens[ti + 1];
                // k runs from si, where the star is empty, up to n, where it takes the whole rest.
                for (std::size_t k = si; k <= n; ++k) {
                    if (next.op == Op::Lit) {
                        // Jump straight to the next place where the following literal can start.
                        std::size_t found = s.find(next.text, k);
                        if (found == std::string_view::npos) return false;
                        // The jump must not carry the star over a "/" that it would have stopped
                        // at step by step.
                        if (!cross && s.substr(k, found - k).find('/') != std::string_view::npos) return false;
                        k = found;
                    }
                    if (match_memo(ti + 1, s, k, memo)) return true;
                    // A star may end in front of a "/" but not go past it, so this test follows
                    // the attempt at k.
                    if (k < n && !cross && s[k] == '/') return false;
                }
                return false;
            }
            case Op::RecPrefix:
                if (match_memo(ti + 1, s, si, memo)) return true;
                for (std::size_t k = si; k < n; ++k)
                    if (s[k] == '/' && match_memo(ti + 1, s, k + 1, memo)) return true;
                return false;
            case Op::RecSuffix: return si < n && s[si] == '/';
            case Op::RecMiddle:
                if (si >= n || s[si] != '/') return false;
                for (std::size_t k = si; k < n; ++k)
                    if (s[k] == '/' && match_memo(ti + 1, s, k + 1, memo)) return true;
                return false;
        }
    }
    // Leftover path means no match: the pattern "a" does not match "ab".
    return si == n;
}

}  // namespace glob
