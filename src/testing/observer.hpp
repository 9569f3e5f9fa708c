#pragma once
// A terminal's test observer: the line splitter feeding the tracker. Not thread-safe: its owner
// (TestOutput) holds one lock around every call.

#include <string>
#include <string_view>

#include "testing/lines.hpp"
#include "testing/tracker.hpp"

namespace pty::test_observer {

class TestObserver {
public:
    explicit TestObserver(std::string session_id) : m_tracker(std::move(session_id)) {}

    void push(std::string_view bytes) { m_lines.push(bytes, receiver()); }
    // End of output: the last unterminated line, then a running run becomes interrupted.
    void finish() {
        m_lines.finish(receiver());
        m_tracker.interrupt();
    }

    tracker::Tracker& tracker() { return m_tracker; }
    const tracker::Tracker& tracker() const { return m_tracker; }

private:
    lines::Receiver receiver() {
        return [this](std::string_view line, bool redraw) { m_tracker.line(line, redraw); };
    }

    tracker::Tracker m_tracker;
    lines::TerminalLines m_lines;
};

}  // namespace pty::test_observer
