#pragma once
// The hang watchdog. Three signals say the page is alive: a `heartbeat` with a health snapshot from
// every window every 5 s, a `pong` from window "main" for every "watchdog-ping", and the page's own
// uiStuck flag inside the newest snapshot. A monitor thread checks them every 3 s; a declared hang
// is printed, announced ("app-hang"), written to a private report file and given 30 s to clear
// before the application MCP servers are stopped and the process exits with status 1.
//
// Per hang: idle (HANG_NOTIFIED 0) -> declared (HANG_NOTIFIED = second of declaration; report
// printed and written; the monitor only waits) -> recovered (a heartbeat or pong after that
// second; back to idle) or killed (exit 1). While PAUSED (background mode) or after window "main"
// has gone, no hang is declared; a wait already running is not interrupted.
//
// Times are whole seconds since the Unix epoch on the system clock; ages are signed differences.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/shell.hpp"
#include "debug/diag_snapshot.hpp"

namespace watchdog {

inline std::atomic<std::int64_t> LAST_HEARTBEAT{0};
inline std::atomic<std::int64_t> LAST_PONG{0};
inline std::atomic<std::int64_t> HANG_NOTIFIED{0};  // 0, or the second the current hang was declared
inline std::atomic<bool> PAUSED{false};             // background mode
// Set when window "main" is destroyed: no pong can come any more, so checking would only kill the
// detached windows that still work. Never cleared; "main" is not created again.
inline std::atomic<bool> MAIN_WINDOW_GONE{false};

inline constexpr std::int64_t START_GRACE_SECS = 10;
inline constexpr std::int64_t MIN_PONG_AGE = 16;         // no hang at all below this pong age
inline constexpr std::int64_t HEARTBEAT_HANG_AGE = 44;   // a hang by itself above this
inline constexpr std::int64_t STUCK_HEARTBEAT_AGE = 15;  // a hang with the page's stuck flag from this
inline constexpr std::size_t SNAPSHOTS_KEPT = 3;
inline constexpr std::size_t SAMPLES_PRINTED = 3;
inline constexpr double DELAYED_MS = 200.0;
inline constexpr int RECOVERY_CHECKS = 30;
inline constexpr auto PING_PERIOD = std::chrono::seconds(5);
inline constexpr auto MONITOR_PERIOD = std::chrono::seconds(3);
inline constexpr auto RECOVERY_INTERVAL = std::chrono::seconds(1);

// Now, in whole seconds since the epoch (0 before it).
std::int64_t now_secs();

// Stores the handle, grants the start grace and starts the ping and monitor threads. Called once in
// set-up, after crash::init.
void init_watchdog(app::AppHandle handle);

// Page command `heartbeat`.
void heartbeat(DiagSnapshot snapshot);

// Heartbeat and pong times set to now + 10: at start and on leaving background mode.
void grant_grace();

// The shell's window-event handler calls this when window "main" is destroyed.
void main_window_destroyed();

// The kept snapshots, newest first.
std::vector<DiagSnapshot> copy_snapshots();

// --- the hang rule and its texts (pure) ---------------------------------------------------------

enum class Cause { UiFreeze, WebviewFreeze, AppHang };

// Whether the ages (heartbeat hb, pong pg) and the newest stuck flag make a hang, and which banner.
std::optional<Cause> hang_cause(std::int64_t hb, std::int64_t pg, bool stuck);
std::string cause_banner(Cause cause, std::int64_t hb, std::int64_t pg);
// The newest snapshot's last stack samples (last first) and its recent invokes.
std::string snapshot_details(const DiagSnapshot& newest);
// The same samples again, in the "[HANG] Stack sample" form.
std::string samples_again(const DiagSnapshot& newest);
// delayMs as whole milliseconds: fraction dropped, negative and not-a-number as 0.
std::uint64_t whole_ms(double delay_ms);

// --- the monitor's steps (the threads call these; tests may too) -------------------------------

// One check at `now`: declares, prints, announces and writes the report when hung. Returns whether
// a hang was declared.
bool check(std::int64_t now);
// Up to `checks` times: sleep `interval`, then recovered when a heartbeat or pong is newer than
// `since`.
bool await_recovery(std::int64_t since, int checks, std::chrono::milliseconds interval);

}  // namespace watchdog
