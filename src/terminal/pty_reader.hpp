#pragma once
// The reader thread of one terminal: drains the pseudo-terminal's output for the session's whole
// life into the replay tail, the test observer and "pty-data-" events, then emits "pty-exit-".
//
// Hot path: a non-blocking descriptor, a bounded number of reads per wake-up into one fixed buffer,
// one push per batch; Base64 is produced by PtyOutput as bytes arrive and one main-thread take per
// terminal is scheduled at a time.

#include <memory>
#include <string>
#include <string_view>

#include "core/shell.hpp"
#include "support/pty.hpp"
#include "support/result.hpp"

namespace pty {
struct SessionShared;
class PtyOutput;
}  // namespace pty

namespace pty::reader {

struct ReaderInputs {
    app::AppHandle app;
    std::string session_id;
    pseudo_terminal::Fd output;  // a reading handle of the master; moved into the reader
    std::shared_ptr<SessionShared> shared;
    bool parse_jsonl = false;
    bool kill_on_agent_end = false;
};

// Starts the detached reader thread; fails when the thread cannot be started.
Result<void> spawn_reader(ReaderInputs inputs);

// Pushes `bytes` in chunks of at most OUTPUT_CAP, scheduling the main-thread take as needed;
// false when the output is stopped (or a take cannot be scheduled, which stops it).
bool emit_terminal_output(app::AppHandle app, const std::string& event, const std::shared_ptr<PtyOutput>& output,
                          std::string_view bytes);

}  // namespace pty::reader
