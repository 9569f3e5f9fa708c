#include "terminal/pty.hpp"

#include <condition_variable>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/string_hash.hpp"
#include "terminal/hooks.hpp"
#include "terminal/session_report.hpp"

namespace pty {
namespace {

struct Registry {
    std::mutex mutex;  // guards slots; taken after a slot's mutex, never before
    std::unordered_map<std::string, SlotRef, StringHash, std::equal_to<>> slots;
};

struct Pids {
    std::mutex mutex;  // guards by_pid; never held together with the registry's
    std::unordered_map<std::uint32_t, std::string> by_pid;
};

// Leaked on purpose: reader and reaper threads may still use them while the process exits.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

Pids& pids() {
    static auto* p = new Pids;
    return *p;
}

// The cleanup threads still at work, so that the program's end can wait for their kill signals.
struct Cleanups {
    std::mutex mutex;  // guards running
    std::condition_variable done;
    int running = 0;
};

Cleanups& cleanups() {
    static auto* c = new Cleanups;
    return *c;
}

// Kills and ends the session the slot holds, if any; the kill's error text is dropped.
void end_slot_session(SessionSlot& slot) {
    std::unique_ptr<PtySession> session = std::move(slot.session);
    if (!session) return;
    (void)session->kill();
    session.reset();
}

}  // namespace

SlotRef session_slot(const std::string& session_id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto& slot = r.slots[session_id];
    if (!slot) slot = std::make_shared<SessionSlot>();
    return slot;
}

SlotRef find_session(std::string_view session_id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.slots.find(session_id);
    return it == r.slots.end() ? nullptr : it->second;
}

bool session_exists(std::string_view session_id) { return find_session(session_id) != nullptr; }

std::optional<std::string> session_for_pid(std::uint32_t pid) {
    auto& p = pids();
    std::lock_guard lock(p.mutex);
    auto it = p.by_pid.find(pid);
    if (it == p.by_pid.end()) return std::nullopt;
    return it->second;
}

void remember_pid(std::uint32_t pid, const std::string& session_id) {
    auto& p = pids();
    std::lock_guard lock(p.mutex);
    p.by_pid[pid] = session_id;
}

void forget_pid(std::uint32_t pid) {
    auto& p = pids();
    std::lock_guard lock(p.mutex);
    p.by_pid.erase(pid);
}

std::vector<std::pair<std::string, SlotRef>> all_slots() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return {r.slots.begin(), r.slots.end()};
}

void kill_session(const std::string& session_id) {
    {
        auto registered = hooks::get();
        // Released first, in this order, whether or not the id is registered.
        for (const auto* release : {&registered->plugin_calls_release, &registered->canvas_release,
                                    &registered->app_mcp_end_terminal, &registered->test_browser_release})
            if (*release) (*release)(session_id);
    }
    SlotRef slot = find_session(session_id);
    if (!slot) {
        session_report::release(session_id);
        return;
    }
    std::lock_guard slot_lock(slot->mutex);
    end_slot_session(*slot);
    session_report::release(session_id);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Only this very slot: a pty_ensure that registered a fresh one meanwhile keeps its terminal.
    if (auto it = r.slots.find(session_id); it != r.slots.end() && it->second == slot) r.slots.erase(it);
}

namespace commands {

void pty_cleanup_all() {
    std::unordered_map<std::string, SlotRef, StringHash, std::equal_to<>> all;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        all.swap(r.slots);
    }
    auto release_browser = hooks::get()->test_browser_release;
    for (auto& [session_id, slot] : all) {
        if (release_browser) release_browser(session_id);
        session_report::release(session_id);
        // A slot busy with a command is ended by the waiting thread once the command lets go.
        std::unique_ptr<PtySession> session;
        if (std::unique_lock lock(slot->mutex, std::try_to_lock); lock.owns_lock()) {
            session = std::move(slot->session);
            if (!session) continue;
            session->hang_up();
        }
        auto& c = cleanups();
        {
            std::lock_guard lock(c.mutex);
            ++c.running;
        }
        auto finished = [&c] {
            std::lock_guard lock(c.mutex);
            --c.running;
            c.done.notify_all();
        };
        try {
            std::thread([slot = std::move(slot), session = std::move(session), finished]() mutable {
                if (!session) {
                    std::lock_guard lock(slot->mutex);
                    end_slot_session(*slot);
                } else {
                    (void)session->kill();
                    session.reset();
                }
                finished();
            }).detach();
        } catch (const std::system_error&) {
            // No thread: the session is discarded here, which hands its child to the reaper.
            finished();
        }
    }
}

bool wait_for_cleanup(std::chrono::milliseconds bound) {
    auto& c = cleanups();
    std::unique_lock lock(c.mutex);
    return c.done.wait_for(lock, bound, [&c] { return c.running == 0; });
}

}  // namespace commands
}  // namespace pty
