/*
 * Checks how signal reads one line of test runner output, given an optional hint naming the
 * runner, and what it reports: a start, an end, a result, counts, a total or a suite. Small
 * builders make the expected Signal for each table row, and describe turns both sides into text
 * for readable failures. Further tests cover the adding up of counts and the status words. The
 * last two compare the classifier with plain regular expressions on random lines and feed it very
 * long lines.
 */
#include "testing/signals.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/regex.hpp"
#include "support/utf8.hpp"

namespace testing_signals_test {

using namespace pty::test_observer;
using namespace pty::test_observer::signals;

namespace {

// An empty hint, for rows where the runner is not known yet. It differs from a hint naming another
// runner: a glyph line gives a result with no hint but nothing under Go.
std::optional<std::string_view> none;

// restart marks a line that begins a new run of a known runner, such as the Vitest RERUN line; a
// plain start leaves it false.
Signal starts(std::string_view runner, bool restart = false, std::optional<std::uint64_t> total = std::nullopt) {
    Signal s;
    s.start = true;
    s.restart = restart;
    s.runner = runner;
    s.total = total;
    return s;
}

// Despite the name, it builds failed and skipped results too, through the status argument. No
// runner is set, since a result line alone does not report one in these rows.
Signal passes(std::string name, Status status = Status::Passed) {
    Signal s;
    s.result = TestResult{std::move(name), status};
    return s;
}

// A total of 0 is not the same as no total: the "No test files found" rows expect 0, while a bare
// end leaves it unset.
Signal ends(bool failed, std::optional<std::uint64_t> total = std::nullopt) {
    Signal s;
    s.end = true;
    s.failed = failed;
    s.total = total;
    return s;
}

// summary and end are separate because counts can arrive in three ways: with both set (a Jest
// Tests line), with end alone (the Playwright "1 failed" line), or with neither (the Bun "3 pass"
// line).
Signal counted(Counts c, bool summary, bool end, std::optional<std::uint64_t> total = std::nullopt,
               bool failed = false) {
    Signal s;
    s.counts = c;
    s.summary = summary;
    s.end = end;
    s.total = total;
    s.failed = failed;
    return s;
}

// A Go package line is a result and the end of that package at once, so the name appears both as
// result and as package. name is copied into passes, not moved, because the next line still needs
// it. A skipped package ends without being failed.
Signal go_package(std::string name, Status status) {
    Signal s = passes(name, status);
    s.package = name;
    s.runner = "Go";
    s.end = true;
    s.failed = status == Status::Failed;
    return s;
}

// Leaves out whatever is unset, so an empty Signal gives an empty string.
std::string describe(const Signal& s) {
    std::string out;
    if (s.runner) out += "runner=" + std::string(*s.runner) + " ";
    if (s.start) out += "start ";
    if (s.restart) out += "restart ";
    if (s.summary) out += "summary ";
    if (s.end) out += "end ";
    if (s.failed) out += "failed ";
    if (s.total) out += "total=" + std::to_string(*s.total) + " ";
    if (s.suite) out += "suite=" + *s.suite + " ";
    if (s.package) out += "package=" + *s.package + " ";
    if (s.result) out += "result=" + s.result->name + "/" + std::string(status_text(s.result->status)) + " ";
    if (s.counts) {
        // A missing count prints as a dash, which keeps it apart from a real zero: counts of 3,
        // none and 0 read "counts=3,-,0".
        auto n = [](const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
        out += "counts=" + n(s.counts->passed) + "," + n(s.counts->failed) + "," + n(s.counts->skipped);
    }
    return out;
}

}  // namespace

TEST(Signals, ClassifiesTheRunnersLines) {
    // Short for a count the line did not mention. "3 passed" expects 3, U, U, while the Cargo line
    // that says "0 failed; 0 ignored" expects real zeros.
    const auto U = std::nullopt;
    // The same line often appears under several hints, because the hint can switch a rule on or
    // off. "adds numbers" with a tick is a result with no hint, but nothing under Vitest.
    struct Row {
        std::string line;
        std::optional<std::string_view> hint;
        Signal want;
    } rows[] = {
        // Glyph results: a duration at the very end is cut; Vitest counts only file lines.
        {"\u2713 src/sum.test.ts (3 tests) 2ms", "Vitest", passes("src/sum.test.ts (3 tests) 2ms")},
        {"\u2713 adds (5 ms)", none, passes("adds")},
        {"\u2713 adds numbers", "Vitest", {}},
        {"\u2713 adds numbers", none, passes("adds numbers")},
        {"\u00D7 fails", none, passes("fails", Status::Failed)},
        {"- skipped one", none, passes("skipped one", Status::Skipped)},
        {"  \u2502 \u2713 inner  ", none, passes("inner")},
        {"\u2713 12 named (1.5 ms)", "Jest", passes("named")},
        {"\u2713 a (1s)", "Go", {}},
        // Summaries.
        {"Tests:       1 failed, 4 passed, 5 total", "Jest", counted({4, 1, U}, true, true, 5)},
        {"Tests  3 passed", "Vitest", counted({3, U, U}, true, true, 3)},
        {"Tests  2 failed | 10 passed | 1 todo (13)", "Vitest", counted({10, 2, 1}, true, true, 13)},
        {"Tests  none", none, {}},
        {"Tests:  3 passed", "Go", {}},
        {"Test Files  1 failed | 2 passed (3)", none,
         [] {
             // Only the failure is taken from the file totals. Their numbers count files, not
             // tests, so they must not appear as counts or as a total.
             Signal s;
             s.failed = true;
             return s;
         }()},
        {"Test Suites: 2 passed, 2 total", "Jest", {}},
        {"test result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out", none,
         counted({3, 0, 0}, true, true)},
        {"test result: FAILED. 1 passed; 1 failed; 0 ignored", "Cargo", counted({1, 1, 0}, true, true, U, true)},
        {"==== 2 passed, 1 skipped in 0.03s ====", none, counted({2, U, 1}, true, true)},
        {"==== 1 failed, 2 passed in 0.05 seconds ====", "pytest", counted({2, 1, U}, true, true, U, true)},
        {"==== no tests ran in 0.01s ====", none, ends(true)},
        {"==== 2 errors in 0.1s ====", none, counted({U, U, U}, true, true, U, true)},
        {"1 failed", "Playwright", counted({U, 1, U}, false, true)},
        {"3 passed (2.1s)", none, counted({3, U, U}, false, true)},
        {"Ran 4 tests across 2 files. [12.00ms]", "Bun", ends(false, 4)},
        {"3 pass", "Bun", counted({3, U, U}, false, false)},
        {"# tests 12", none,
         [] {
             // This line gives the total without ending the run; in the Node rows the end comes
             // with the duration_ms line.
             Signal s;
             s.total = 12;
             return s;
         }()},
        {"# pass 11", "Node", counted({11, U, U}, false, false)},
        {"# skipped 99999999999999999999", "Node", counted({U, U, 0}, false, false)},
        {"# duration_ms 41.2", "Node", ends(false)},
        {"No test files found, exiting with code 1", "Jest", ends(true, 0)},
        {"No test files found, exiting with code 0", none, ends(false, 0)},
        // Starts, whatever the hint.
        {"running 3 tests", "Jest", starts("Cargo", false, 3)},
        {"=== RUN   TestAdd", none, starts("Go")},
        {"RUN  v1.6.0 /repo", "Go", starts("Vitest")},
        {"Running 4 tests using 2 workers", none, starts("Playwright", false, 4)},
        {"============ test session starts ============", none, starts("pytest")},
        {"bun test v1.1.0", none, starts("Bun")},
        {"TAP version 13", none, starts("Node")},
        {"RUNS  src/a.test.js", none, starts("Jest")},
        {"RERUN  src/a.test.ts x2", none, starts("Vitest", true)},
        {"RERUN  src/a.test.ts x2", "Jest", {}},
        {"$ go test ./...", "Go", starts("Go", true)},
        {"$ go test ./...", none, {}},
        {"Finished `test` profile [unoptimized + debuginfo] target(s) in 1.2s", none, starts("Cargo", true)},
        {"Finished test profile target(s) in 0.1s", "Jest", {}},
        // Cargo suites.
        {"Running unittests src/lib.rs (target/debug/deps/app-1234)", none,
         [] {
             Signal s;
             // The path in parentheses is cut from the suite name.
             s.suite = "unittests src/lib.rs";
             s.runner = "Cargo";
             return s;
         }()},
        {"Doc-tests app", "Cargo",
         [] {
             Signal s;
             s.suite = "app";
             s.runner = "Cargo";
             return s;
         }()},
        // Results per runner.
        {"--- FAIL: TestAdd (0.01s)", none, passes("TestAdd", Status::Failed)},
        {"--- FAIL: TestAdd (0.01s)", "Go", passes("TestAdd", Status::Failed)},
        {"--- FAIL: TestAdd (0.01s)", "pytest", {}},
        {"ok      mod/pkg 0.012s", none, go_package("mod/pkg", Status::Passed)},
        {"?       mod/cmd [no test files]", none, go_package("mod/cmd", Status::Skipped)},
        {"FAIL    mod/b 0.02s", "Go", go_package("mod/b", Status::Failed)},
        {"FAIL", none,
         [] {
             // A bare FAIL names no package, so it ends the run as failed without a result.
             Signal s = ends(true);
             s.runner = "Go";
             return s;
         }()},
        {"test it_works ... ok", "Cargo", passes("it_works")},
        {"test slow ... ignored", none, passes("slow", Status::Skipped)},
        {"tests/test_a.py::test_one PASSED                  [ 50%]", none, passes("tests/test_a.py::test_one")},
        {"tests/test_a.py::test_two SKIPPED (later)", "pytest", passes("tests/test_a.py::test_two", Status::Skipped)},
        {"(fail) math > divides [0.10ms]", "Bun", passes("math > divides [0.10ms]", Status::Failed)},
        {"ok 1 - adds", "Node", passes("adds")},
        {"not ok 2 - divides", none, passes("divides", Status::Failed)},
        {"ok 3 - later # SKIP not yet", none, passes("later # SKIP not yet", Status::Skipped)},
        {"PASS src/a.test.js", none,
         [] {
             Signal s = passes("src/a.test.js");
             s.runner = "Jest";
             return s;
         }()},
        {"FAIL src/b.test.js (1.2 s)", "Jest",
         [] {
             // The trailing duration is dropped from the name, as for glyph results.
             Signal s = passes("src/b.test.js", Status::Failed);
             s.runner = "Jest";
             return s;
         }()},
        {"PASS Waiting for file changes...", "Vitest", ends(false)},
        // Lines that mean nothing.
        {"compiling quillmark v0.1.0", none, {}},
        {"", none, {}},
    };
    for (const auto& row : rows) {
        Signal got = signal(row.line, row.hint);
        // The text comparison comes first because its failure message shows which part differs;
        // the next check compares the Signal values themselves.
        EXPECT_EQ(describe(got), describe(row.want)) << row.line << " hint=" << row.hint.value_or("none");
        EXPECT_TRUE(got == row.want) << row.line;
    }
}

TEST(Signals, CountsSumEveryMatchAndSaturate) {
    EXPECT_EQ(counts("Tests  2 failed | 10 passed | 1 todo (13)"), (Counts{10, 2, 1}));
    // Words match in any letter case and equal kinds are added: 1 + 2 gives 3 passed. failed stays
    // unset because nothing mentions it.
    EXPECT_EQ(counts("1 pass 2 PASSED 3 skip"), (Counts{3, std::nullopt, 3}));
    // The first number is already the largest 64-bit value, so adding 1 must stay there instead of
    // wrapping round to 0.
    EXPECT_EQ(counts("18446744073709551615 passed 1 passed"), (Counts{UINT64_MAX, std::nullopt, std::nullopt}));
    // A number beyond 64 bits adds nothing but still makes the count present.
    EXPECT_EQ(counts("99999999999999999999 failed"), (Counts{std::nullopt, 0, std::nullopt}));
    // A status word without a number before it sets no count.
    EXPECT_EQ(counts("passes nothing"), Counts{});
}

// The last row fixes the fallback: a word that is not recognised counts as passed.
TEST(Signals, StatusWords) {
    struct Row {
        std::string_view word;
        Status want;
    } rows[] = {{"ok", Status::Passed},       {"PASS", Status::Passed},     {"pass", Status::Passed},
                {"PASSED", Status::Passed},   {"passed", Status::Passed},   {"?", Status::Skipped},
                {"-", Status::Skipped},       {"FAIL", Status::Failed},     {"fail", Status::Failed},
                {"not ok", Status::Failed},   {"FAILED", Status::Failed},   {"SKIP", Status::Skipped},
                {"ignored", Status::Skipped}, {"SKIPPED", Status::Skipped}, {"whatever", Status::Passed}};
    for (const auto& row : rows) EXPECT_EQ(result("n", row.word).result->status, row.want) << row.word;
}

// Four expressions are written in a form that cannot backtrack badly; they must find exactly what
// the plain forms find. Compared on random lines built from the pieces that matter to them.
TEST(Signals, LinearFormsMatchThePlainExpressions) {
    // Each plain pattern comes with the fixed opening of its lines and the fragments to follow.
    // The fragments include near misses such as "atest" and "tests", which must fail the word
    // boundary, and non-ASCII spaces and digits, where two matchers could easily disagree.
    struct Pair {
        const char* plain;
        const char* line_start;
        std::vector<std::string> pieces;
        const char* tail;  // added to every other line, to make matches frequent
    } pairs[] = {
        {R"(^Finished\s+.*\btest\b.*target\(s\))",
         "Finished",
         {" ", "\t", "test", "atest", "tests", "target(s)", "(s)", "x", "\u3000"},
         " test target(s)"},
        {R"(^=+.*\d+ (?:passed|failed|skipped|error).*\d.*(?:s|seconds)\s*=+$)",
         "=",
         {"=", "==", "1", "\u0663", " passed", " failed", " error", " skipped", "s", "seconds", " ", "\t", "x", "2"},
         "1s =="},
        {R"(^=+\s*(?:no tests ran|\d+ errors?) .*\s*=+$)",
         "=",
         {"=", " ", "no tests ran", "1", " errors ", " error ", "x", "\t", "=="},
         " x="},
        {R"(^[✓✔√×✗✘-]\s+(?:\d+\s+)?(.+?)(?:\s+\([\d.]+\s*m?s\))?$)",
         "\u2713",
         {" ", "  ", "\t", "\u3000", "1", "12", "x", "(", "(1s)", "(1.5 ms)", "(2ms)", "1.2", " s)", "m", ")", "."},
         " (3 ms)"},
    };
    // The fixed seed makes every run build the same lines, so a failure can be repeated.
    std::mt19937 random(7);
    for (const auto& pair : pairs) {
        // The high match limit gives the plain form room to backtrack to a real answer on these
        // short lines.
        auto plain = std::get<regex::Regex>(regex::compile(pair.plain, {.match_limit = 100'000'000}));
        int matched = 0;
        for (int i = 0; i < 20'000; ++i) {
            std::string line = pair.line_start;
            // Adds zero to nine random fragments, so some lines are only the opening and perhaps
            // the tail.
            for (int k = random() % 10; k > 0; --k) line += pair.pieces[random() % pair.pieces.size()];
            if (random() % 2) line += pair.tail;
            // The classifier reads the line without surrounding white space.
            const std::string_view text = utf8::trim(line);
            // Slot 0 is the whole match and slot 1 the first capture. Only the glyph pattern
            // captures anything: the test name.
            regex::Span group[2];
            bool want = plain.find(text, 0, group) == regex::Found::Yes;
            matched += want;
            Signal got = signal(line, std::nullopt);
            // The rules for lines of equals signs are judged with the pytest hint, the other two
            // without a hint.
            Signal pytest_hint = signal(line, "pytest");
            // Each plain form decides one rule; the rule's outcome shows whether the form matched.
            const std::string_view plain_text = pair.plain;
            // The branch is picked from the pattern's own text, so changing a pattern in the table
            // can send it to the wrong check. The glyph pattern has no test of its own and falls
            // through to the last branch.
            if (plain_text.starts_with("^Finished")) {
                EXPECT_EQ(got.restart, want) << line;
            } else if (plain_text.find("no tests ran") != std::string_view::npos) {
                // A line can fit the summary rule as well, and a summary also sets end and may set
                // failed. Its flags would then say nothing about this pattern, so such lines are
                // passed over.
                if (!pytest_hint.summary) {
                    EXPECT_EQ(pytest_hint.end && pytest_hint.failed, want) << line;
                }
            } else if (plain_text.starts_with("^=+.*")) {
                EXPECT_EQ(pytest_hint.summary, want) << line;
            } else {
                // The capture needs at least one character, so an empty name can stand for "no
                // match" on both sides.
                std::string name = want ? std::string(group[1].in(text)) : std::string();
                EXPECT_EQ(got.result ? got.result->name : std::string(), name) << line;
            }
        }
        // Agreement means little if almost nothing matches, so more than 200 of the 20,000 lines
        // must fit the plain pattern.
        EXPECT_GT(matched, 200) << pair.plain;
    }
}

// Lines of 16,000 units that the plain expressions would backtrack on for seconds, and long lines
// that must still be recognised.
TEST(Signals, LongLinesStayCheapAndRecognised) {
    // Repeats whole pieces until the text has at least n bytes, so it can run slightly over:
    // 11-byte pieces reach 16,005 for 16,000. The piece must not be empty, or the loop would never
    // end.
    auto rep = [](std::string_view piece, std::size_t n) {
        std::string out;
        while (out.size() < n) out += piece;
        return out;
    };
    EXPECT_FALSE(signal(rep("=", 16'000), "pytest").end);
    // The final x takes the place of the closing equals sign, so the line must be rejected
    // although its inside looks like many summaries.
    EXPECT_FALSE(signal("=" + rep("1 passed 2 ", 16'000) + "x", "pytest").summary);
    EXPECT_FALSE(signal("= 1 errors " + rep("=", 16'000) + "x", "pytest").end);
    // A long gap inside a name is kept in full, since only white space at the ends or before a
    // duration is dropped.
    EXPECT_EQ(signal("- a" + rep(" ", 16'000) + "b", none).result->name, "a" + rep(" ", 16'000) + "b");
    // The repeated pieces end in a space that the classifier leaves out of the name, so the
    // expected name drops its last character.
    auto without_last = [](std::string s) { return s.substr(0, s.size() - 1); };
    EXPECT_EQ(signal("\u2713 " + rep("long name ", 16'000) + " (1 ms)", none).result->name,
              without_last(rep("long name ", 16'000)));
    EXPECT_TRUE(signal("==== " + rep("1 passed ", 16'000) + "in 1s ====", "pytest").summary);
    EXPECT_EQ(signal("test " + rep("a ", 8'000) + "... ok", "Cargo").result->name, without_last(rep("a ", 8'000)));
    // The name runs up to the status word, spaces included.
    EXPECT_EQ(signal(rep("a::b ", 16'000) + "PASSED", "pytest").result->name, without_last(rep("a::b ", 16'000)));
}

}  // namespace testing_signals_test
