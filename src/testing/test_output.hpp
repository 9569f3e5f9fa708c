#pragma once
// The test observation of one terminal session: the terminal's reader feeds every chunk it shows
// (push), ends it once (finish), and pty_test_run asks for the current run (snapshot). Changes reach
// the page as "pty-test-<id>" events carrying a TestUpdate, debounced by 80 ms.
//
// Flow: push → (first change) arm one 80 ms timer → the timer takes an update into `pending` →
// one posted main-thread task emits the newest pending update. finish takes an update at once.
// Lock: one mutex guards all state; it is never held while emitting, and posting a task (done
// without it too) never waits for the main thread.

#include <memory>
#include <string>

#include "terminal/hooks.hpp"

namespace pty::test_output {

inline constexpr unsigned DEBOUNCE_MS = 80;

// A new terminal's observer (its generation is fixed now); the terminal hook's factory.
std::shared_ptr<hooks::TestOutput> create(const std::string& session_id);

}  // namespace pty::test_output
