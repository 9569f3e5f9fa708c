#pragma once
// The async runtime: the main thread's GLib loop (every emit and window operation happens there),
// a task pool for command tasks and a blocking pool for file, process, network, git and lock work.
//
// Main-thread posting keeps one locked FIFO with at most one pending main-loop callback, so tasks
// posted from one thread run in the order posted. A post made on the main thread runs at once.
// Lifecycle: init_main() on the main thread -> posts accepted -> end_main() after the loop quit ->
// every later post fails with MAIN_LOOP_ENDED and queued tasks are dropped unrun.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "support/result.hpp"
#include "support/task.hpp"

namespace runtime {

inline constexpr std::string_view MAIN_LOOP_ENDED = "the event loop has ended";

// Records the calling thread as the main thread and the default GLib context as its loop;
// (re)opens main-thread posting.
void init_main();
bool is_main_thread();

// Runs `task` on the main thread: at once when called there, else queued.
Result<void> post_main(Task task);

// Closes main-thread posting: called once the loop has quit.
void end_main();

// Runs `task` on the command-task pool. When the system refuses every thread, the task is dropped
// unrun and the error is "Unable to spawn a worker thread because {reason}".
[[nodiscard]] Result<void> spawn(Task task);
// Runs `task` on the blocking pool; refused like `spawn`.
[[nodiscard]] Result<void> spawn_blocking(Task task);

// "Unable to spawn {what} because {reason}": a thread the system would not start.
std::string unable_to_spawn(std::string_view what, const std::system_error& error);

// Main-loop timers; a callback returning true repeats. Safe to call from any thread.
using TimerId = unsigned;
TimerId after_ms(unsigned ms, Task task);
TimerId every_ms(unsigned ms, std::function<bool()> tick);
void cancel_timer(TimerId id);

}  // namespace runtime
