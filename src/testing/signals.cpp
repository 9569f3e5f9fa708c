#include "testing/signals.hpp"

#include <array>
#include <span>

#include "support/regex.hpp"
#include "support/utf8.hpp"

namespace pty::test_observer::signals {
namespace {

using regex::Span;

// Far above what a line of at most 16,386 UTF-16 units needs with these expressions (all linear);
// reaching it counts as no match, so no line can hold a terminal's reader for long.
constexpr std::uint32_t MATCH_LIMIT = 200'000;

regex::Regex build(std::string_view pattern) {
    return std::get<regex::Regex>(regex::compile(pattern, {.match_limit = MATCH_LIMIT}));
}

// Compiled once for the process and shared by every terminal.
struct Patterns {
    regex::Regex passed = build(R"((?i)(\d+)\s+pass(?:ed)?\b)");
    regex::Regex failed = build(R"((?i)(\d+)\s+fail(?:ed|ure|ures)?\b)");
    regex::Regex skipped = build(R"((?i)(\d+)\s+(?:skip(?:ped)?|todo|ignored|deselected)\b)");
    regex::Regex go_command = build(R"(^.*[$>#]\s*go\s+test\b)");
    regex::Regex vitest_banner = build(R"(^(?:RUN|DEV)\s+v?\d[\w.-]*\s+\S)");
    regex::Regex playwright_start = build(R"(^Running (\d+) tests? using \d+ workers?)");
    regex::Regex pytest_banner = build(R"(^=+\s*test session starts\s*=+)");
    regex::Regex cargo_target_start = build(R"(^running (\d+) tests?$)");
    regex::Regex bun_banner = build(R"(^bun test v\d)");
    regex::Regex tap_header = build(R"(^TAP version \d+)");
    regex::Regex go_run = build(R"(^=== RUN\s+)");
    regex::Regex jest_runs = build(R"(^RUNS\s+\S)");
    // The same matches as ^Finished\s+.*\btest\b.*target\(s\): the first "test" word is the one that
    // leaves the most room, so the search never backtracks past it (quadratic on long lines).
    regex::Regex cargo_finished = build(R"(^Finished\s(?>.*?\btest\b).*target\(s\))");
    regex::Regex cargo_suite = build(R"(^(?:Running\s+(.+?)\s+\(target|Doc-tests\s+(.+)))");
    regex::Regex vitest_files = build(R"(^Test Files\s)");
    regex::Regex jest_suites = build(R"(^Test Suites:?\s)");
    regex::Regex some_failed = build(R"(\d+ failed)");
    regex::Regex vitest_tests = build(R"(^Tests\s)");
    regex::Regex jest_tests = build(R"(^Tests:\s)");
    regex::Regex summary_total = build(R"(\((\d+)\)|\b(\d+) total)");
    regex::Regex cargo_result = build(R"(^test result: (?:ok|FAILED)\.)");
    // The same matches as ^=+.*\d+ (?:passed|failed|skipped|error).*\d.*(?:s|seconds)\s*=+$, which
    // backtracks cubically on long lines of "=" and digits: the earliest count word and the earliest
    // digit after it leave the most room for the rest, so neither is reconsidered.
    regex::Regex pytest_summary = build(R"(^=(?>.*?\d (?:passed|failed|skipped|error))(?>.*?\d).*s\s*=+$)");
    regex::Regex pytest_failures = build(R"(\d+ (?:failed|errors?))");
    regex::Regex no_tests = build(R"(^(?:No (?:test files|tests) found|Error: No tests found))");
    // The same matches as ^=+\s*(?:no tests ran|\d+ errors?) .*\s*=+$: the tail only asks that the
    // line end in "=", which this says without trying every split of a long run of "=".
    regex::Regex pytest_nothing = build(R"(^=+\s*(?:no tests ran|\d+ errors?) .*=$)");
    regex::Regex playwright_summary = build(R"(^\d+ (?:passed|failed|skipped)(?:\s|\(|$))");
    regex::Regex bun_ran = build(R"(^Ran (\d+) tests? across )");
    regex::Regex bun_count = build(R"(^\d+ (pass|fail|skip)$)");
    regex::Regex tap_count = build(R"(^# (tests|pass|fail|skipped) (\d+))");
    regex::Regex go_package =
        build(R"(^(ok|FAIL|\?)\s+(\S+)\s+(?:[\d.]+s|\(cached\)|\[no test files\]|\[build failed\]))");
    regex::Regex jest_file = build(R"(^(PASS|FAIL)\s+(.+\.(?:[cm]?[jt]sx?|py))(?:\s|$))");
    regex::Regex cargo_test = build(R"(^test (.+) \.{3} (ok|FAILED|ignored))");
    regex::Regex go_test = build(R"(^--- (PASS|FAIL|SKIP): (.+?)(?: \([\d.]+s\))?$)");
    regex::Regex pytest_test = build(R"(^(.+::\S+)\s+(PASSED|FAILED|SKIPPED))");
    regex::Regex bun_test = build(R"(^\((pass|fail|skip)\)\s+(.+))");
    regex::Regex tap_point = build(R"(^(ok|not ok)\s+\d+\s+(?:- )?(.+))");
    regex::Regex tap_directive = build(R"(# (?:SKIP|TODO))");
    // The same matches as ^[✓✔√×✗✘-]\s+(?:\d+\s+)?(.+?)(?:\s+\([\d.]+\s*m?s\))?$: the duration's
    // blank can only begin a run of blanks (the name never starts with one), which spares trying
    // every position inside a long run.
    regex::Regex glyph_result = build(R"(^[✓✔√×✗✘-]\s+(?:\d+\s+)?(.+?)(?:(?<!\s)\s+\([\d.]+\s*m?s\))?$)");
    regex::Regex test_file = build(R"(^\S+\.(?:[cm]?[jt]sx?)(?:\s|$))");
};

const Patterns& patterns() {
    static const auto* p = new Patterns;  // leaked: reader threads may still classify during exit
    return *p;
}

// Groups 0 to 2 of a match, or nothing.
struct Match {
    std::array<Span, 3> groups;
    std::string_view text;
    std::string_view group(std::size_t i) const {
        return groups[i].matched() ? groups[i].in(text) : std::string_view();
    }
    bool took_part(std::size_t i) const { return groups[i].matched(); }
};

std::optional<Match> match(const regex::Regex& re, std::string_view text) {
    Match m{{}, text};
    if (re.find(text, 0, std::span<Span>(m.groups)) != regex::Found::Yes) return std::nullopt;
    return m;
}

// Only the digits 0 to 9 convert, and only within 64 bits.
std::optional<std::uint64_t> number(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

// The sum of group 1 over every non-overlapping match; absent without a match.
std::optional<std::uint64_t> sum_of(const regex::Regex& re, std::string_view text) {
    std::optional<std::uint64_t> sum;
    std::array<Span, 2> groups;
    std::size_t at = 0;
    while (at <= text.size() && re.find(text, at, std::span<Span>(groups)) == regex::Found::Yes) {
        auto n = number(groups[1].in(text));
        sum = add(sum.value_or(0), n.value_or(0));
        at = groups[0].end > groups[0].start ? groups[0].end : groups[0].end + 1;
    }
    return sum;
}

Signal start(std::string_view runner, bool restart = false) {
    Signal s;
    s.start = true;
    s.restart = restart;
    s.runner = runner;
    return s;
}

// The line without surrounding white space and without the frame of a box drawn around it.
std::string_view clean(std::string_view line) {
    std::string_view text = utf8::trim(line);
    for (;;) {
        if (text.starts_with("\u2502") || text.starts_with("\u2503"))
            text.remove_prefix(3);
        else
            break;
    }
    return utf8::trim(text);  // the end is already trimmed
}

}  // namespace

Counts counts(std::string_view text) {
    const auto& p = patterns();
    return Counts{sum_of(p.passed, text), sum_of(p.failed, text), sum_of(p.skipped, text)};
}

Signal summary(std::string_view text, bool failed) {
    Signal s;
    s.counts = counts(text);
    s.summary = true;
    s.end = true;
    s.failed = failed;
    return s;
}

Signal result(std::string_view name, std::string_view word) {
    Status status = Status::Passed;
    switch (word.size()) {
        case 1:
            if (word == "-" || word == "?") status = Status::Skipped;
            break;
        case 4:
            if (word == "FAIL" || word == "fail")
                status = Status::Failed;
            else if (word == "SKIP" || word == "skip")
                status = Status::Skipped;
            break;
        case 6:
            if (word == "failed" || word == "FAILED" || word == "not ok") status = Status::Failed;
            break;
        case 7:
            if (word == "skipped" || word == "SKIPPED" || word == "ignored") status = Status::Skipped;
            break;
        default: break;
    }
    Signal s;
    s.result = TestResult{std::string(name), status};
    return s;
}

Signal signal(std::string_view line, std::optional<std::string_view> hint) {
    using namespace runners;
    const auto& p = patterns();
    const std::string_view text = clean(line);
    auto allowed = [&](std::string_view runner) { return !hint || *hint == runner; };
    auto matches = [&](const regex::Regex& re) { return re.matches(text); };

    // 1. Restarts typed or announced while a run of the same runner is open.
    if (hint == GO) {
        if (matches(p.go_command)) return start(GO, true);
    } else if (allowed(VITEST) && text.starts_with("RERUN ")) {
        return start(VITEST, true);
    }

    // 2. Banners, whatever the hint.
    if (matches(p.vitest_banner)) return start(VITEST);
    if (auto m = match(p.playwright_start, text)) {
        Signal s = start(PLAYWRIGHT);
        s.total = number(m->group(1));
        return s;
    }
    if (matches(p.pytest_banner)) return start(PYTEST);
    if (auto m = match(p.cargo_target_start, text)) {
        Signal s = start(CARGO);
        s.total = number(m->group(1));
        return s;
    }
    if (matches(p.bun_banner)) return start(BUN);
    if (matches(p.tap_header)) return start(NODE);
    if (matches(p.go_run)) return start(GO);
    if (matches(p.jest_runs)) return start(JEST);

    // 3. Cargo: the test build finished (a new invocation), or the next test target.
    if (allowed(CARGO)) {
        if (matches(p.cargo_finished)) return start(CARGO, true);
        if (auto m = match(p.cargo_suite, text)) {
            Signal s;
            s.suite = std::string(m->took_part(1) ? m->group(1) : m->group(2));
            s.runner = CARGO;
            return s;
        }
    }

    // 4. File and suite summaries tell only whether something failed.
    if ((allowed(VITEST) && matches(p.vitest_files)) || (allowed(JEST) && matches(p.jest_suites))) {
        Signal s;
        s.failed = matches(p.some_failed);
        return s;
    }

    // 5. Test summaries: the counts, and the total in parentheses or before "total".
    if ((allowed(VITEST) && matches(p.vitest_tests)) || (allowed(JEST) && matches(p.jest_tests))) {
        Counts c = counts(text);
        if (!c.any()) return {};
        Signal s;
        s.summary = true;
        s.end = true;
        if (auto m = match(p.summary_total, text)) s.total = number(m->took_part(1) ? m->group(1) : m->group(2));
        if (!s.total) s.total = add(add(c.passed.value_or(0), c.failed.value_or(0)), c.skipped.value_or(0));
        s.counts = c;
        return s;
    }

    // 6, 7. Cargo's per-target and pytest's final summaries.
    if (allowed(CARGO) && matches(p.cargo_result)) return summary(text, text.find("FAILED") != std::string_view::npos);
    if (allowed(PYTEST) && matches(p.pytest_summary)) return summary(text, matches(p.pytest_failures));

    // 8. Nothing to run.
    if (matches(p.no_tests)) {
        Signal s;
        s.total = 0;
        s.end = true;
        s.failed = text.find("code 0") == std::string_view::npos;
        return s;
    }

    // 9. pytest ran nothing or stopped on errors.
    if (allowed(PYTEST) && matches(p.pytest_nothing)) {
        Signal s;
        s.end = true;
        s.failed = true;
        return s;
    }

    // 10. Playwright's summary comes as one line per count.
    if (allowed(PLAYWRIGHT) && matches(p.playwright_summary)) {
        Signal s;
        s.counts = counts(text);
        s.end = true;
        return s;
    }

    // 11. Bun's final line and count lines.
    if (allowed(BUN)) {
        if (auto m = match(p.bun_ran, text)) {
            Signal s;
            s.total = number(m->group(1));
            s.end = true;
            return s;
        }
        if (matches(p.bun_count)) {
            Signal s;
            s.counts = counts(text);
            return s;
        }
    }

    // 12. TAP's closing comments.
    if (allowed(NODE)) {
        if (auto m = match(p.tap_count, text)) {
            std::uint64_t n = number(m->group(2)).value_or(0);
            std::string_view what = m->group(1);
            Signal s;
            if (what == "tests")
                s.total = n;
            else if (what == "pass")
                s.counts = Counts{n, std::nullopt, std::nullopt};
            else if (what == "fail")
                s.counts = Counts{std::nullopt, n, std::nullopt};
            else
                s.counts = Counts{std::nullopt, std::nullopt, n};
            return s;
        }
        if (text.starts_with("# duration_ms ")) {
            Signal s;
            s.end = true;
            return s;
        }
    }

    // 13. A Go package's result line ends the package; a bare FAIL ends the run.
    if (allowed(GO)) {
        if (auto m = match(p.go_package, text)) {
            Signal s = result(m->group(2), m->group(1));
            s.package = std::string(m->group(2));
            s.runner = GO;
            s.end = true;
            s.failed = m->group(1) == "FAIL";
            return s;
        }
        if (text == "FAIL") {
            Signal s;
            s.runner = GO;
            s.end = true;
            s.failed = true;
            return s;
        }
    }

    // 14. Vitest's watch mode waits after a run.
    if (allowed(VITEST) && text.starts_with("PASS Waiting for file changes")) {
        Signal s;
        s.end = true;
        return s;
    }

    // 15. One test's result.
    if (allowed(JEST)) {
        if (auto m = match(p.jest_file, text)) {
            Signal s = result(m->group(2), m->group(1));
            s.runner = JEST;
            return s;
        }
    }
    if (allowed(CARGO))
        if (auto m = match(p.cargo_test, text)) return result(m->group(1), m->group(2));
    if (allowed(GO))
        if (auto m = match(p.go_test, text)) return result(m->group(2), m->group(1));
    if (allowed(PYTEST))
        if (auto m = match(p.pytest_test, text)) return result(m->group(1), m->group(2));
    if (allowed(BUN))
        if (auto m = match(p.bun_test, text)) return result(m->group(2), m->group(1));
    if (allowed(NODE))
        if (auto m = match(p.tap_point, text))
            return result(m->group(2), matches(p.tap_directive) ? std::string_view("skipped") : m->group(1));

    // 16. Result lines led by a check mark, a cross or a dash.
    if (!hint || hint == JEST || hint == VITEST || hint == PLAYWRIGHT) {
        if (auto m = match(p.glyph_result, text)) {
            std::string_view name = m->group(1);
            // Vitest marks files this way too; with a Vitest run open only those count.
            if (hint == VITEST && !p.test_file.matches(name)) return {};
            std::string_view word = "passed";
            if (text.starts_with("\u00D7") || text.starts_with("\u2717") || text.starts_with("\u2718"))
                word = "failed";
            else if (text.starts_with("-"))
                word = "skipped";
            return result(name, word);
        }
    }

    // 17.
    return {};
}

}  // namespace pty::test_observer::signals
