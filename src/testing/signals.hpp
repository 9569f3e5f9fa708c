#pragma once
// What one terminal line means for a test run: the classifier of the console output of eight test
// runners (Go, Vitest, Playwright, Cargo, pytest, Bun, Node's TAP output, Jest). Stateless: the same
// line and hint always give the same Signal; everything that depends on earlier lines is the
// tracker's.
//
// Precedence (the first rule that applies decides; see signal() for the rules in full):
//  1. a typed "go test" (Go run open) or "RERUN " (Vitest) restarts;  2. runner banners, whatever
//  the hint;  3. Cargo build finished / test target;  4-7. file and test summaries;  8. "no tests";
//  9-14. runner-specific ends and counts, Go package lines;  15. one test's result;  16. glyph result
//  lines;  17. nothing.
// Runner-specific rules apply only while the hint (the runner of the open run) is absent or theirs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "testing/records.hpp"

namespace pty::test_observer::signals {

namespace runners {
inline constexpr std::string_view GO = "Go";
inline constexpr std::string_view VITEST = "Vitest";
inline constexpr std::string_view PLAYWRIGHT = "Playwright";
inline constexpr std::string_view CARGO = "Cargo";
inline constexpr std::string_view PYTEST = "pytest";
inline constexpr std::string_view BUN = "Bun";
inline constexpr std::string_view NODE = "Node";
inline constexpr std::string_view JEST = "Jest";
}  // namespace runners

// Indexed like Status: passed, failed, skipped.
struct Counts {
    std::optional<std::uint64_t> passed;
    std::optional<std::uint64_t> failed;
    std::optional<std::uint64_t> skipped;
    bool any() const { return passed || failed || skipped; }
    bool operator==(const Counts&) const = default;
};

struct Signal {
    std::optional<std::uint64_t> total;
    std::optional<Counts> counts;
    std::optional<std::string> suite;    // a Cargo test target or doc-test set that begins now
    std::optional<std::string> package;  // the Go package of a package result line
    std::optional<TestResult> result;
    std::optional<std::string_view> runner;  // one of runners::*
    bool start = false;
    bool restart = false;
    bool summary = false;  // counts is complete: a count it lacks is zero
    bool end = false;
    bool failed = false;  // a failure the counts may not show
    bool operator==(const Signal&) const = default;
};

// `line` must be valid UTF-8 (the line splitter's lines are); `hint` is the open run's runner.
Signal signal(std::string_view line, std::optional<std::string_view> hint);

// Sums of every "N passed", "N failed" and "N skipped" (and their synonyms) in `text`.
Counts counts(std::string_view text);
Signal summary(std::string_view text, bool failed);
Signal result(std::string_view name, std::string_view status_word);

// Saturating at the largest 64-bit value instead of wrapping.
inline std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace pty::test_observer::signals
