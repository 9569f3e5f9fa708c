#pragma once
// The one regular-expression engine of the system: PCRE2 with JIT and Unicode classes (\b \w \d \s
// follow Unicode), always under a match limit. A compiled expression is shared read-only by any
// number of threads; each thread keeps its own match data and JIT stack, reused across calls.
//
// Subjects must be valid UTF-8 (checked by the caller once, not on every call).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace regex {

enum class Found : unsigned char { Yes, No, Failed };  // Failed: the match limit or another engine error

// Where a capture group matched; `start` is npos when the group took no part in the match.
struct Span {
    std::size_t start = std::string_view::npos;
    std::size_t end = std::string_view::npos;
    bool matched() const { return start != std::string_view::npos; }
    std::string_view in(std::string_view subject) const { return subject.substr(start, end - start); }
};

struct Options {
    bool caseless = false;
    bool multiline = false;  // ^ and $ at "\n" or "\r\n" line ends
    bool never_backslash_c = false;
    // Bounds backtracking per match attempt: an expression that reaches it fails with Found::Failed
    // instead of running away on a long subject.
    std::uint32_t match_limit = 0;
};

struct CompileError {
    std::string message;  // the engine's description
    std::size_t offset;   // where in the expression
};

class Regex {
public:
    struct Impl;
    explicit Regex(std::unique_ptr<Impl> impl);
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    // The leftmost match in `subject` starting at or after `start` (a character boundary).
    Found find(std::string_view subject, std::size_t start, std::size_t& match_start, std::size_t& match_end) const;
    // The same with capture groups: groups[0] is the whole match, groups[i] group i; groups beyond
    // the expression's own are left unmatched.
    Found find(std::string_view subject, std::size_t start, std::span<Span> groups) const;
    bool matches(std::string_view subject) const;

private:
    std::unique_ptr<Impl> m_impl;
};

std::variant<Regex, CompileError> compile(std::string_view pattern, const Options& options);

}  // namespace regex
