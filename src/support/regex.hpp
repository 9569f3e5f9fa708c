#pragma once
// The one regular-expression engine of the system: PCRE2 with JIT and Unicode classes (\b \w \d \s
// follow Unicode), always under a match limit, and optionally under a time budget. A compiled
// expression is shared read-only by any number of threads; each thread keeps its own match data,
// match context and JIT stack, reused across calls and expressions.
//
// Subjects must be valid UTF-8 (checked by the caller once, not on every call).
//
// Bounds on one search, in the order they act:
//  1. the match limit: the engine's own bound on backtracking, counted afresh at every start
//     position, so on its own it bounds a start position but not a long subject;
//  2. with a Budget: the subject is searched in windows of start positions under a small limit, and
//     the budget (deadline, cancel flag) is looked at between windows; where a start position needs
//     heavy work, a second compiled form with a callout before every item takes over and looks at
//     the budget between every two steps of the engine (back-references, which compare a whole
//     captured run in one step, take that form from the start).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace regex {

enum class Found : unsigned char { Yes, No, Failed };  // Failed: a limit, the budget or another engine error

// Where a capture group matched; `start` is npos when the group took no part in the match.
struct Span {
    std::size_t start = std::string_view::npos;
    std::size_t end = std::string_view::npos;
    bool matched() const { return start != std::string_view::npos; }
    std::string_view in(std::string_view subject) const { return subject.substr(start, end - start); }
};

// What may end a search early: a cancel flag (optional) and a deadline.
struct Budget {
    const std::atomic<bool>* cancel = nullptr;
    std::chrono::steady_clock::time_point deadline;

    static Budget from_now(std::chrono::milliseconds time, const std::atomic<bool>* cancel = nullptr) {
        return {cancel, std::chrono::steady_clock::now() + time};
    }
    bool over() const {
        return (cancel && cancel->load(std::memory_order_relaxed)) || std::chrono::steady_clock::now() > deadline;
    }
};

// Far above what a real expression needs at one start position; reaching it counts as Failed.
inline constexpr std::uint32_t DEFAULT_MATCH_LIMIT = 10'000'000;

struct Options {
    bool caseless = false;
    bool multiline = false;  // ^ and $ at "\n" or "\r\n" line ends
    bool never_backslash_c = false;
    std::uint32_t match_limit = DEFAULT_MATCH_LIMIT;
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

    // The leftmost match in `subject` starting at or after `start` (a character boundary), with
    // capture groups: groups[0] is the whole match, groups[i] group i; groups beyond the
    // expression's own are left unmatched. With a budget, Failed also once it has run out.
    Found find(std::string_view subject, std::size_t start, std::span<Span> groups,
               const Budget* budget = nullptr) const;
    // The same for the whole match alone.
    Found find(std::string_view subject, std::size_t start, std::size_t& match_start, std::size_t& match_end,
               const Budget* budget = nullptr) const;
    bool matches(std::string_view subject) const;

private:
    std::unique_ptr<Impl> m_impl;
};

std::variant<Regex, CompileError> compile(std::string_view pattern, const Options& options);

// A run of at least two bytes that every match of `pattern` (compiled case-sensitively, without
// extended mode) holds, taken from the literal characters of its top-level sequence; empty when the
// scan is not certain (alternation, option settings, verbs, \Q..\E, escapes with arguments). A
// subject that lacks it has no match, so a caller may skip the engine for it. Holds no line end.
std::string required_literal(std::string_view pattern);

}  // namespace regex
