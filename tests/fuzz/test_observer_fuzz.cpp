// Any bytes through a terminal's test observer: the line splitter, the classifier and the tracker.
// The first byte chooses the chunk size, so split characters and sequences are covered too.
// Checks: no crash or sanitizer report; every line handed over is non-blank, valid UTF-8 and at
// most 16,386 UTF-16 units; the same line and hint give the same signal; the caps hold; no counter
// wraps; the run always serialises.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "support/utf8.hpp"
#include "testing/lines.hpp"
#include "testing/signals.hpp"
#include "testing/tracker.hpp"

namespace {

using namespace pty::test_observer;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

void take(tracker::Tracker& tracker, std::string_view line, bool redraw) {
    check(!utf8::trim(line).empty(), "a blank line was handed over");
    check(utf8::valid(line), "a line is not valid UTF-8");
    check(utf8::utf16_length(line) <= lines::LINE_UNITS + 2, "a line is too long");

    const auto& run = tracker.run();
    bool open = run && run->status == RunStatus::Running;
    auto hint = open ? std::optional<std::string_view>(run->runner) : std::nullopt;
    signals::Signal first = signals::signal(line, hint);
    check(first == signals::signal(line, hint), "the same line and hint gave different signals");

    std::optional<TestRun> before = run;
    tracker.line(line, redraw);
    const auto& after = tracker.run();
    if (!after) return;
    check(after->results.size() <= tracker::RESULTS, "too many results");
    check(after->output.size() <= tracker::OUTPUT_LINES, "too many output lines");
    // Without counts on the line a counter moves by at most one: a wrap would jump.
    if (before && before->id == after->id && !first.counts) {
        auto near = [](std::uint64_t a, std::uint64_t b) { return a <= b + 1 && b <= a + 1; };
        check(near(before->passed, after->passed), "passed jumped");
        check(near(before->failed, after->failed), "failed jumped");
        check(near(before->skipped, after->skipped), "skipped jumped");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t chunk = 1 + data[0] % 64;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    tracker::Tracker tracker("fuzz");
    lines::TerminalLines splitter;
    auto receiver = [&](std::string_view line, bool redraw) { take(tracker, line, redraw); };
    for (std::size_t at = 0; at < bytes.size(); at += chunk) splitter.push(bytes.substr(at, chunk), receiver);
    splitter.finish(receiver);
    tracker.interrupt();
    if (tracker.run()) check(!nlohmann::ordered_json(*tracker.run()).dump().empty(), "the run did not serialise");
    return 0;
}
