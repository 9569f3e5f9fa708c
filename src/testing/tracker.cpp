/*
 * Turns classified terminal lines into one run record. Each line first decides whether it starts,
 * reopens or leaves the run alone, and may be dropped there; after that it is kept as output, its
 * result is recorded, its counts are applied and its end is handled, in that order. Results are
 * keyed by name, so a repeated name updates its entry instead of adding one. Changes to the run
 * finish by raising the revision, which tells a reader that there is something new.
 */
#include "testing/tracker.hpp"

#include <algorithm>

#include "support/utf8.hpp"
#include "testing/signals.hpp"

namespace pty::test_observer::tracker {
namespace {

using signals::add;
namespace runners = signals::runners;

constexpr std::string_view JOIN = " \u203A ";  // between a suite or package and a test name

std::string joined(std::string_view prefix, std::string_view name) {
    std::string out;
    out.reserve(prefix.size() + JOIN.size() + name.size());
    out.append(prefix).append(JOIN).append(name);
    return out;
}

// The first OUTPUT_CHARS characters.
std::string_view first_chars(std::string_view text) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (utf8::is_continuation(text[i])) continue;
        // The cut falls on the first byte of the character after the limit, so a multi-byte
        // character is never split.
        if (chars++ == OUTPUT_CHARS) return text.substr(0, i);
    }
    return text;
}

}  // namespace

Tracker::Tracker(std::string session_id)
    : m_session_id(std::move(session_id)), m_generation(NEXT_GENERATION.fetch_add(1)) {}

// Everything remembered about the previous run goes, except the start lines: a later repaint must
// still recognise old banners. Ids count up from 1 within one tracker.
void Tracker::start(std::string_view runner) {
    m_failure_seen = false;
    m_go_started = false;
    m_suite.clear();
    m_base = {};
    m_statuses.clear();
    m_status_order.clear();
    m_go_pending.clear();
    m_go_pending_set.clear();
    TestRun run;
    run.id = m_run ? m_run->id + 1 : 1;
    run.sessionId = m_session_id;
    run.runner = std::string(runner);
    run.startedAt = now_ms();
    m_run = std::move(run);
    m_started = true;
    touch();
}

void Tracker::reopen() {
    m_run->status = RunStatus::Running;
    m_run->endedAt.reset();
}

void Tracker::touch() {
    m_changed = true;
    ++m_revision;
}

bool Tracker::is_start_line(std::string_view trimmed) const {
    return std::find(m_start_lines.begin(), m_start_lines.end(), trimmed) != m_start_lines.end();
}

void Tracker::remember_start_line(std::string_view trimmed) {
    if (is_start_line(trimmed)) return;
    m_start_lines.emplace_back(trimmed);
    if (m_start_lines.size() > START_LINES) m_start_lines.pop_front();
}

void Tracker::line(std::string_view text, bool redraw) {
    // Only an open run lends its runner as a hint; after it ends, lines are classified without
    // one.
    const auto hint = open() ? std::optional<std::string_view>(m_run->runner) : std::nullopt;
    signals::Signal s = signals::signal(text, hint);
    const std::string_view trimmed = utf8::trim(text);

    // A repainted screen shows old lines again: after a run has ended only a new start line counts.
    if (redraw && m_run && !open() && !(s.start && !is_start_line(trimmed))) return;

    if (s.suite) {
        if (!m_run) start(runners::CARGO);
        if (m_run->runner != runners::CARGO) return;
        // Each Cargo binary counts from zero, so the totals so far become the offset. With 3
        // passed before and a summary of 2 passed, the run shows 5.
        m_base = {m_run->passed, m_run->failed, m_run->skipped, m_run->total.value_or(0)};
        m_suite = *s.suite;
        reopen();
    } else if (s.start) {
        const std::string_view runner = *s.runner;
        if (!m_run) {
            start(runner);
        } else if (open()) {
            if (m_run->runner != runner) return;  // another runner's banner inside this run
            if (s.restart) start(runner);
        } else if (m_run->runner == runners::GO && m_go_started && runner == runners::GO) {
            // The next package of the same go test: the run goes on unless a new command was typed.
            if (s.restart) start(runner);
        } else {
            start(runner);
        }
        m_run->runner = std::string(runner);
        reopen();
        remember_start_line(trimmed);
        if (runner == runners::GO) m_go_started = true;
    } else if (s.package) {
        // A package seen again in this run means the packages run again.
        if (!m_run || m_run->runner != runners::GO || m_statuses.contains(*s.package)) start(runners::GO);
        reopen();
    } else if (!m_run) {
        // A result or an end can open a run without a banner, but only when the classifier names
        // the runner.
        if (s.runner && (s.result || s.end)) start(*s.runner);
        if (!m_run) return;
    } else if (!open() && !s.counts && !s.end) {
        return;
    }

    TestRun& run = *m_run;
    run.output.emplace_back(first_chars(text));
    if (run.output.size() > OUTPUT_LINES) run.output.pop_front();

    // Waiting names get their package before this line's own result is recorded, so that result is
    // not prefixed with them.
    if (s.package) prefix_go_pending(*s.package);
    if (s.total) run.total = add(*s.total, m_base.total);
    // Remembered apart from the counter, so a failure that no count reports still makes the run
    // fail.
    if (s.failed) m_failure_seen = true;
    if (s.result) {
        std::string name = m_suite.empty() ? std::move(s.result->name) : joined(m_suite, s.result->name);
        if (run.runner == runners::GO && !s.package && m_go_pending_set.insert(name).second)
            m_go_pending.push_back(name);
        // A Go package line whose tests were counted one by one is not counted again.
        record(std::move(name), s.result->status, !(s.package && m_go_started));
    }
    if (s.counts) {
        const signals::Counts& c = *s.counts;
        // A summary that leaves a counter out means zero for this suite, so the counter falls back
        // to its base: base failed 1 and a summary naming only passes leaves failed at 1. Outside
        // a summary an absent counter keeps its value.
        auto apply = [&](std::uint64_t& counter, const std::optional<std::uint64_t>& given, std::uint64_t base) {
            if (given)
                counter = add(*given, base);
            else if (s.summary)
                counter = base;
        };
        apply(run.passed, c.passed, m_base.passed);
        apply(run.failed, c.failed, m_base.failed);
        apply(run.skipped, c.skipped, m_base.skipped);
    }
    // Comes after the counts because the verdict reads the failed counter.
    if (s.end) end();
    touch();
}

// Go prints a package after its tests, so their bare names wait here. The prefix keeps TestA of
// one package apart from TestA of the next. Results, statuses and their order must all be renamed
// together, and the pending set is cleared last because the removal of old names still reads it.
void Tracker::prefix_go_pending(const std::string& package) {
    TestRun& run = *m_run;
    for (auto& result : run.results)
        if (m_go_pending_set.contains(result.name)) result.name = joined(package, result.name);
    for (const auto& name : m_go_pending) {
        auto found = m_statuses.find(name);
        if (found == m_statuses.end()) continue;
        Status status = found->second;
        m_statuses.erase(found);
        std::string prefixed = joined(package, name);
        m_statuses.insert_or_assign(prefixed, status);
        m_status_order.push_back(std::move(prefixed));
    }
    std::erase_if(m_status_order, [&](const std::string& name) { return m_go_pending_set.contains(name); });
    m_go_pending.clear();
    m_go_pending_set.clear();
}

// The same status again changes nothing. A changed one moves the count, so failed then passed
// lowers failed by one and raises passed by one, and the result moves to the end of the list.
void Tracker::record(std::string name, Status status, bool counted) {
    TestRun& run = *m_run;
    std::optional<Status> old;
    if (auto found = m_statuses.find(name); found != m_statuses.end()) {
        if (found->second == status) return;
        old = found->second;
        found->second = status;
    } else {
        m_status_order.push_back(name);
        m_statuses.emplace(name, status);
    }
    // Age is counted from the first sighting, as updates do not reorder the names. A forgotten
    // name keeps its share of the counters, and would be counted as new if it came back.
    if (m_statuses.size() > NAMES && !m_status_order.empty()) {
        std::string oldest = std::move(m_status_order.front());
        m_status_order.pop_front();
        m_statuses.erase(oldest);
        if (m_go_pending_set.erase(oldest)) std::erase(m_go_pending, oldest);
    }
    if (counted) {
        // A summary may have overwritten the counter since the old status was counted, hence the
        // check against zero.
        if (old && run.count(*old) > 0) --run.count(*old);
        run.count(status) = add(run.count(status), 1);
    }
    std::erase_if(run.results, [&](const TestResult& r) { return r.name == name; });
    run.results.push_back({std::move(name), status});
    if (run.results.size() <= RESULTS) return;
    // Failures are what the view is for: the oldest result that did not fail goes first.
    auto drop = std::ranges::find_if(run.results, [](const TestResult& r) { return r.status != Status::Failed; });
    // With 500 failures held, a new pass is itself the oldest non-failure and is dropped at once.
    run.results.erase(drop == run.results.end() ? run.results.begin() : drop);
}

// May run again for a late summary, which then sets the verdict and the end time anew.
void Tracker::end() {
    m_run->status = m_run->failed != 0 || m_failure_seen ? RunStatus::Failed : RunStatus::Passed;
    m_run->endedAt = now_ms();
}

void Tracker::interrupt() {
    if (!open()) return;
    m_run->status = RunStatus::Interrupted;
    m_run->endedAt = now_ms();
    touch();
}

}  // namespace pty::test_observer::tracker
