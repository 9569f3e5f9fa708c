/*
 * Decides from the ages of the last heartbeat and the last pong whether the app is frozen, reports
 * a hang and ends the process if it does not recover. One detached thread sends pings and another
 * checks the ages, while heartbeats bring in the page's snapshots. Timestamps and flags are shared
 * as atomics; the snapshots and the app handle each have their own mutex. The handle and the start
 * grace must be in place before the threads start.
 */
#include "debug/watchdog.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/events/emit_safe.hpp"
#include "debug/app_mcp_shutdown.hpp"
#include "debug/hang_report.hpp"

namespace watchdog {
namespace {

constexpr auto EXIT_FALLBACK = std::chrono::seconds(5);

struct SnapshotStore {
    std::mutex mutex;  // held only to push, read the newest flag, print or copy
    std::deque<DiagSnapshot> newest_first;
};

SnapshotStore& snapshots() {
    static auto* store = new SnapshotStore;  // leaked: the monitor outlives static destruction
    return *store;
}

struct HandleSlot {
    std::mutex mutex;  // held while "app-hang" is posted (posting never waits on the main thread)
    std::optional<app::AppHandle> handle;
};

HandleSlot& handle_slot() {
    static auto* slot = new HandleSlot;
    return *slot;
}

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Built by appending because the character takes several bytes in UTF-8 and cannot be passed as a
// single char to the string's fill constructor.
std::string rule(std::size_t width) {
    std::string out;
    for (std::size_t i = 0; i < width; ++i) out += "═";
    return out + "\n";
}

// A heartbeat that arrives after the check took its time gives a negative age; a plain cast would
// turn -1 into 18446744073709551615.
std::uint64_t unsigned_age(std::int64_t age) { return age > 0 ? static_cast<std::uint64_t>(age) : 0; }

bool newest_stuck() {
    auto& store = snapshots();
    std::lock_guard lock(store.mutex);
    return !store.newest_first.empty() && store.newest_first.front().ui_stuck;
}

// Runs `print_from` over the newest snapshot under the store's lock; nothing when there is none.
template <typename F>
void with_newest(F&& print_from) {
    // The lock is not recursive, so the callback must not call anything that takes it again, such
    // as copy_snapshots or heartbeat.
    auto& store = snapshots();
    std::lock_guard lock(store.mutex);
    if (!store.newest_first.empty()) print_from(store.newest_first.front());
}

// The last SAMPLES_PRINTED samples, last first.
template <typename F>
void each_printed_sample(const DiagSnapshot& newest, F&& f) {
    const auto& samples = newest.last_js_stacks;
    std::size_t count = std::min(samples.size(), SAMPLES_PRINTED);
    // Samples are stored in collection order, so this walks from the back: with five samples and a
    // limit of three, indexes 4, 3 and 2 are passed as numbers 1, 2 and 3.
    for (std::size_t i = 0; i < count; ++i) f(i + 1, samples[samples.size() - 1 - i]);
}

[[noreturn]] void force_exit() {
    std::optional<app::AppHandle> handle;
    {
        auto& slot = handle_slot();
        std::lock_guard lock(slot.mutex);
        // Copied so that the lock is free again before the shell's exit is called.
        handle = slot.handle;
    }
    // The main thread is the one that hangs, so the exit is asked for from here; should the shell's
    // exit work itself wait on the frozen main thread, the process still ends shortly after.
    try {
        // The timer has to start before the shell is asked to exit, as that call may not return.
        std::thread([] {
            std::this_thread::sleep_for(EXIT_FALLBACK);
            // _Exit does not flush stdio buffers, so this is done by hand.
            std::fflush(nullptr);
            std::_Exit(1);
        }).detach();
    } catch (const std::system_error&) {
        // Without a timer thread a blocked exit could last forever, so the process ends at once.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    if (handle && *handle) handle->shell->exit(1);
    // Reached when there is no handle or the shell's exit returned.
    std::fflush(nullptr);
    std::_Exit(1);
}

[[noreturn]] void ping_loop(app::AppHandle handle) {
    for (;;) {
        std::this_thread::sleep_for(PING_PERIOD);
        emit_safe::emit_bg(handle, "watchdog-ping", nullptr);
    }
}

[[noreturn]] void monitor_loop() {
    for (;;) {
        std::this_thread::sleep_for(MONITOR_PERIOD);
        // The ages go on growing while checks are skipped; grant_grace is what moves both
        // timestamps forward again.
        if (PAUSED.load() || MAIN_WINDOW_GONE.load()) continue;
        if (!check(now_secs())) continue;
        // A heartbeat may already have reset HANG_NOTIFIED to 0 during the report. Then any normal
        // timestamp is greater, and the first look counts as recovery.
        if (await_recovery(HANG_NOTIFIED.load(), RECOVERY_CHECKS, RECOVERY_INTERVAL)) {
            print("═══ APP RECOVERED ═══\n");
            // A pong alone can end the wait without clearing this, and check would then ignore
            // later hangs.
            HANG_NOTIFIED = 0;
            continue;
        }
        print("═══ FORCE KILL ═══ No recovery after " + std::to_string(RECOVERY_CHECKS) + "s\n");
        // The forced exit runs no destructors or exit handlers, so the servers are stopped first.
        app_mcp_shutdown::run();
        force_exit();
    }
}

}  // namespace

std::int64_t now_secs() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return secs > 0 ? secs : 0;
}

// Puts both timestamps in the future, which makes the ages negative until the grace has passed or
// a new signal replaces them.
void grant_grace() {
    std::int64_t later = now_secs() + START_GRACE_SECS;
    LAST_HEARTBEAT = later;
    LAST_PONG = later;
}

void init_watchdog(app::AppHandle handle) {
    {
        auto& slot = handle_slot();
        std::lock_guard lock(slot.mutex);
        slot.handle = handle;
    }
    grant_grace();
    std::thread(ping_loop, handle).detach();
    std::thread(monitor_loop).detach();
}

void heartbeat(DiagSnapshot snapshot) {
    // The time is stored before the lock is requested, so a report being printed under that lock
    // does not delay the sign of life.
    LAST_HEARTBEAT = now_secs();
    HANG_NOTIFIED = 0;
    auto& store = snapshots();
    std::lock_guard lock(store.mutex);
    store.newest_first.push_front(std::move(snapshot));
    while (store.newest_first.size() > SNAPSHOTS_KEPT) store.newest_first.pop_back();
}

void main_window_destroyed() { MAIN_WINDOW_GONE = true; }

// Returns copies, newest first, so the caller can serialise them without blocking heartbeats.
std::vector<DiagSnapshot> copy_snapshots() {
    auto& store = snapshots();
    std::lock_guard lock(store.mutex);
    return {store.newest_first.begin(), store.newest_first.end()};
}

// A recent pong rules out a hang whatever else is wrong. After that the order picks the name: a
// stuck page wins, then a pong older than the heartbeat. Without the stuck flag, and with 40 s
// past both age limits, hb 5 and pg 40 is a WebviewFreeze, while hb 40 and pg 40 is an AppHang.
std::optional<Cause> hang_cause(std::int64_t hb, std::int64_t pg, bool stuck) {
    if (pg < MIN_PONG_AGE) return std::nullopt;
    if (!(hb > HEARTBEAT_HANG_AGE || pg > hb || (hb >= STUCK_HEARTBEAT_AGE && stuck))) return std::nullopt;
    if (stuck) return Cause::UiFreeze;
    if (pg > hb) return Cause::WebviewFreeze;
    return Cause::AppHang;
}

std::string cause_banner(Cause cause, std::int64_t hb, std::int64_t pg) {
    switch (cause) {
        case Cause::UiFreeze:
            return "\n═══ UI FREEZE ═══\nFrontend reports UI stuck for " + std::to_string(hb) + "s\n" + rule(17);
        case Cause::WebviewFreeze:
            return "\n═══ WEBVIEW FREEZE ═══\nNo pong response for " + std::to_string(pg) + "s\n" + rule(23);
        case Cause::AppHang: break;
    }
    return "\n═══ APP HANG ═══\nNo heartbeat for " + std::to_string(hb) + "s\n" + rule(17);
}

std::uint64_t whole_ms(double delay_ms) {
    // Written as a negated comparison because every comparison with NaN is false.
    if (!(delay_ms > 0)) return 0;  // negative and not-a-number
    // The constant rounds to 2^64 as a double, the first value that no longer fits; converting it
    // would be undefined. Smaller values lose their fraction, so 250.9 becomes 250.
    if (delay_ms >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(delay_ms);
}

std::string snapshot_details(const DiagSnapshot& newest) {
    std::string out;
    if (!newest.last_js_stacks.empty()) {
        out += "\n── Last JS Stack Samples ──\n";
        each_printed_sample(newest, [&](std::size_t number, const StackSample& sample) {
            std::string delay = std::to_string(whole_ms(sample.delay_ms));
            // Compares the unrounded delay, so the mark can appear on a sample whose printed whole
            // number equals the limit.
            std::string mark = sample.delay_ms > DELAYED_MS ? " ⚠ DELAYED " + delay + "ms — freeze here!" : "";
            out +=
                "\n[Sample " + std::to_string(number) + "] delay=" + delay + "ms" + mark + ":\n" + sample.stack + "\n";
        });
    }
    if (!newest.recent_invokes.empty()) {
        out += "\n── Recent Invokes ──\n";
        for (const auto& invoke : newest.recent_invokes) out += "  " + invoke + "\n";
    }
    return out;
}

std::string samples_again(const DiagSnapshot& newest) {
    std::string out;
    each_printed_sample(newest, [&](std::size_t number, const StackSample& sample) {
        out += "[HANG] Stack sample " + std::to_string(number) +
               " (delay=" + std::to_string(whole_ms(sample.delay_ms)) + "ms):\n" + sample.stack + "\n";
    });
    return out;
}

// Returns true once per hang, after the full report; while HANG_NOTIFIED is set, further calls
// return false.
bool check(std::int64_t now) {
    std::int64_t hb = now - LAST_HEARTBEAT.load();
    std::int64_t notified = HANG_NOTIFIED.load();
    bool stuck = newest_stuck();
    std::int64_t pg = now - LAST_PONG.load();
    if (notified != 0) return false;
    auto cause = hang_cause(hb, pg, stuck);
    if (!cause) return false;

    // Set before the slow reporting below, so a heartbeat that arrives meanwhile clears it and is
    // seen as recovery.
    HANG_NOTIFIED = now;
    print(cause_banner(*cause, hb, pg));
    with_newest([](const DiagSnapshot& newest) { print(snapshot_details(newest)); });

    std::optional<app::AppHandle> handle;
    {
        auto& slot = handle_slot();
        std::lock_guard lock(slot.mutex);
        if (slot.handle && *slot.handle) {
            emit_safe::emit_bg(*slot.handle, "app-hang", unsigned_age(hb));
            handle = slot.handle;
        }
    }
    // Called with neither mutex held: writing the file takes time, and building it locks the
    // snapshot store.
    std::string saved = diagnostics::save_diagnostics(handle.value_or(app::AppHandle{}), unsigned_age(hb));
    print("[HANG] Frozen " + std::to_string(unsigned_age(hb)) + "s. Diagnostic: " + saved + ". Force exit in " +
          std::to_string(RECOVERY_CHECKS) + "s.\n");
    // Reads the store again, so a heartbeat since the first printout may have brought a newer
    // snapshot.
    with_newest([](const DiagSnapshot& newest) { print(samples_again(newest)); });
    return true;
}

// Waits before each look, so the longest wait is checks times interval. Either signal is enough.
bool await_recovery(std::int64_t since, int checks, std::chrono::milliseconds interval) {
    for (int i = 0; i < checks; ++i) {
        std::this_thread::sleep_for(interval);
        // Strictly later, in whole seconds: for a hang noted at 1000, a signal stamped 1000 does
        // not count and 1001 does.
        if (LAST_HEARTBEAT.load() > since || LAST_PONG.load() > since) return true;
    }
    return false;
}

}  // namespace watchdog
