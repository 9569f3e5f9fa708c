#pragma once
// One live terminal: the pseudo-terminal pair, the child started in it, its input writer, and the
// parts shared with its reader thread (which may outlive the session).
//
// States: creating -> live (child runs, reader streams) -> output ended (reader gone, session kept
// until replaced or killed) ; live|ended -> killed (kill()) -> discarded (destructor: process id
// forgotten, master closed, a child still held handed to a reaper thread that never delays the caller).
// Every method runs with the session's slot locked; `child` and the writer have mutexes of their own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/shell.hpp"
#include "support/pty.hpp"
#include "support/result.hpp"
#include "terminal/hooks.hpp"
#include "terminal/pty_output.hpp"
#include "terminal/pty_replay.hpp"

namespace pty {

// What the session shares with its reader thread.
struct SessionShared {
    std::atomic<bool> killed{false};
    std::atomic<bool> reader_alive{true};
    std::mutex replay_mutex;  // guards replay
    PtyReplay replay;
    std::shared_ptr<PtyOutput> output = std::make_shared<PtyOutput>();
    std::mutex writer_mutex;  // guards writes to writer
    pseudo_terminal::Fd writer;
    std::shared_ptr<hooks::TestOutput> test_output;  // null when output is not observed
    pseudo_terminal::Fd wake;                        // eventfd: wakes the reader's poll when killed
    // The child leads a process session of its own; what it starts stays in it (jobs in groups of
    // their own, `nohup … &`) unless it makes its own. Set before the reader starts.
    std::uint32_t process_session = 0;
    std::uint64_t process_session_start = 0;  // the child's start, telling its id from a later one's
    // Set by the reader when the output ended while a process of the session still ran (a program
    // that let go of the terminal, as after `exec nohup …`), before reader_alive is cleared.
    std::atomic<bool> left_running{false};

    // Sets killed, stops the output and wakes the reader.
    void end_streaming();
    // The live processes of the child's session.
    std::vector<std::uint32_t> session_members() const;
};

inline constexpr pseudo_terminal::Size INITIAL_SIZE{24, 2000, 0, 0};
inline constexpr std::uint16_t JSONL_MIN_COLS = 2000;

class PtySession {
public:
    static Result<std::unique_ptr<PtySession>> create(const std::string& session_id, const std::string& shell,
                                                      const std::vector<std::string>& args,
                                                      const std::optional<std::string>& cwd,
                                                      const std::vector<std::pair<std::string, std::string>>& env,
                                                      app::AppHandle app, bool parse_jsonl, bool kill_on_agent_end);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    bool is_child_alive();
    Result<void> write(std::string_view bytes);
    Result<void> resize(std::uint16_t cols, std::uint16_t rows);
    Result<pseudo_terminal::Size> size() const;
    // Hang-up to every process of the child's session, then the kill signal to what outlives the
    // layer's grace, and a wait until they have ended; up to 20 checks 100 ms apart for the child's end.
    Result<void> kill();
    // The non-waiting part of kill(): killed set, output stopped, hang-up sent.
    void hang_up();

    std::optional<std::uint32_t> pid() const { return m_pid; }
    bool parse_jsonl() const { return m_parse_jsonl; }
    bool permissions_off() const { return m_permissions_off; }
    bool reader_alive() const { return m_shared->reader_alive.load(); }
    // Marks the session replayed; answers whether it was before.
    bool swap_replayed() { return m_replayed.exchange(true); }
    SessionShared& shared() { return *m_shared; }

private:
    PtySession() = default;

    std::optional<std::uint32_t> m_pid;
    pseudo_terminal::Fd m_master;
    std::shared_ptr<SessionShared> m_shared;
    std::mutex m_child_mutex;  // guards m_child
    std::optional<pseudo_terminal::Child> m_child;
    bool m_parse_jsonl = false;
    bool m_permissions_off = false;
    std::atomic<bool> m_replayed{false};
};

}  // namespace pty
