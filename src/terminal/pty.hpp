#pragma once
// The terminal registry: which terminals exist (PTY_REGISTRY: session id -> slot) and which terminal
// each direct child belongs to (PTY_PIDS: process id -> session id). Other subsystems read it.
//
// Lock order: a slot's mutex before the registry's; the registry's mutex is held for one map
// operation only, and PTY_PIDS's mutex is never held together with it. Commands on one terminal are
// serialised by its slot.
//
// A session id is unregistered -> (session_slot) registered, empty -> (creation) live ->
// (kill_session, pty_cleanup_all) unregistered. A live session whose child ended stays until replaced.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal/pty_session.hpp"

namespace pty {

// The place of one terminal's session; empty while it is being created, after a failed creation
// and after its session was taken out to be killed. Hold `mutex` for any work on the session.
struct SessionSlot {
    std::mutex mutex;
    std::unique_ptr<PtySession> session;
};
using SlotRef = std::shared_ptr<SessionSlot>;

// The id's slot, registering a new empty one first when the id is unknown.
SlotRef session_slot(const std::string& session_id);
// The id's slot when registered (it may be empty).
SlotRef find_session(std::string_view session_id);
bool session_exists(std::string_view session_id);
// Which terminal this process id is the direct child of.
std::optional<std::string> session_for_pid(std::uint32_t pid);
void remember_pid(std::uint32_t pid, const std::string& session_id);
void forget_pid(std::uint32_t pid);

// Every registered (id, slot), copied under the registry's mutex, which is released on return.
std::vector<std::pair<std::string, SlotRef>> all_slots();

// Ends the terminal and releases what other subsystems hold for it; never fails. Waits (with the
// slot locked) up to about 2 seconds for the child to end.
void kill_session(const std::string& session_id);

namespace commands {
// Ends every terminal and empties the registry without waiting on the calling thread: each terminal's
// session of processes is hung up at once where its slot is free, and the waits run in parallel on
// threads of their own.
void pty_cleanup_all();
// Waits up to `bound` for the ends that pty_cleanup_all started: a process that ends now would take
// with it the kill signals still due to terminals that outlive the hang-up. True when all are done.
bool wait_for_cleanup(std::chrono::milliseconds bound);
}  // namespace commands

}  // namespace pty
