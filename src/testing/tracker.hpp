#pragma once
// One terminal's current test run, built line by line from what the classifier says each line
// means. It copes with several Cargo test binaries in one invocation (one run, per-suite offsets in
// `base`), Go packages printed after their tests (names prefixed once the package line comes), watch
// modes that repaint the screen (repainted lines start no run) and summaries after a run's end.
//
// Run states: none → running (a start line, a Cargo suite, a Go package, a Jest file or a bare FAIL);
// running → passed or failed (an end line) or interrupted (output ended); an ended run is revived
// by a Cargo suite, a Go package of the same run or a Go start, takes late counts and ends, and is
// replaced by a new run at any other start line.
//
// Caps (oldest dropped first): 600 output lines, 500 results, 10,000 remembered names, 128 start
// lines; the results drop their oldest that did not fail, and a failure only when all 500 failed.
// Counters saturate and never go below zero.

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "testing/records.hpp"

namespace pty::test_observer::tracker {

inline constexpr std::size_t OUTPUT_LINES = 600;
inline constexpr std::size_t RESULTS = 500;
inline constexpr std::size_t NAMES = 10'000;
inline constexpr std::size_t START_LINES = 128;
inline constexpr std::size_t OUTPUT_CHARS = 16'384;

// The generation of the next tracker; every tracker the process creates gets its own.
inline std::atomic<std::uint64_t> NEXT_GENERATION{1};

class Tracker {
public:
    explicit Tracker(std::string session_id);

    // One line that is not blank, as cut (not trimmed); `redraw`: the screen was being repainted.
    void line(std::string_view text, bool redraw);
    // The output ended: a running run becomes interrupted.
    void interrupt();

    const std::optional<TestRun>& run() const { return m_run; }
    std::uint64_t generation() const { return m_generation; }
    std::uint64_t revision() const { return m_revision; }
    bool changed() const { return m_changed; }
    // Reading clears: an update has been taken.
    bool take_changed() { return std::exchange(m_changed, false); }
    bool take_started() { return std::exchange(m_started, false); }

private:
    void start(std::string_view runner);
    bool open() const { return m_run && m_run->status == RunStatus::Running; }
    void reopen();
    void remember_start_line(std::string_view trimmed);
    bool is_start_line(std::string_view trimmed) const;
    void prefix_go_pending(const std::string& package);
    void record(std::string name, Status status, bool counted);
    void end();
    void touch();

    std::string m_session_id;
    std::optional<TestRun> m_run;
    std::uint64_t m_generation;
    std::uint64_t m_revision = 0;
    bool m_changed = false;
    bool m_started = false;
    std::deque<std::string> m_start_lines;
    std::unordered_map<std::string, Status> m_statuses;
    std::deque<std::string> m_status_order;
    std::vector<std::string> m_go_pending;  // in the order recorded
    std::unordered_set<std::string> m_go_pending_set;
    std::string m_suite;
    struct Base {
        std::uint64_t passed = 0, failed = 0, skipped = 0, total = 0;
    } m_base;
    bool m_failure_seen = false;
    bool m_go_started = false;
};

}  // namespace pty::test_observer::tracker
