#include "terminal/pty_session.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "support/fs.hpp"
#include "support/process_list.hpp"
#include "terminal/launch_permissions.hpp"
#include "terminal/pty.hpp"
#include "terminal/pty_reader.hpp"
#include "terminal/session_report.hpp"

namespace pty {
namespace {

constexpr int KILL_CHECKS = 20;
constexpr int REAPER_CHECKS = 10;
constexpr auto CHECK_INTERVAL = std::chrono::milliseconds(100);

// Polls until the child has ended (or its status cannot be read), at most `checks` times.
void wait_for_end(pseudo_terminal::Child& child, int checks) {
    for (int i = 0; i < checks; ++i) {
        auto alive = child.running();
        if (!alive || !*alive) return;
        std::this_thread::sleep_for(CHECK_INTERVAL);
    }
}

// The grace the pseudo-terminal layer gives a hung-up child before the kill signal.
constexpr auto GRACE_CHECK_INTERVAL = std::chrono::milliseconds(50);
constexpr auto GRACE = 5 * GRACE_CHECK_INTERVAL;
// After the kill signal only its delivery is left; a program forking meanwhile gets it again.
constexpr int KILLED_CHECKS = 40;
constexpr auto KILLED_CHECK_INTERVAL = std::chrono::milliseconds(25);

void signal_all(const std::vector<std::uint32_t>& pids, int sig) {
    for (std::uint32_t pid : pids) (void)::kill(static_cast<pid_t>(pid), sig);
}

// What of the session outlives the hang-up sent at `hung_up` by the layer's grace gets the kill
// signal, and its end is awaited: a program that ignores the hang-up (nohup, a trap) must not outlive
// its terminal, nor the program whose end waits for this.
void end_session(const SessionShared& shared, std::chrono::steady_clock::time_point hung_up) {
    auto left = shared.session_members();
    while (!left.empty() && std::chrono::steady_clock::now() - hung_up < GRACE) {
        std::this_thread::sleep_for(GRACE_CHECK_INTERVAL);
        left = shared.session_members();
    }
    for (int check = 0; !left.empty() && check < KILLED_CHECKS; ++check) {
        signal_all(left, SIGKILL);
        std::this_thread::sleep_for(KILLED_CHECK_INTERVAL);
        left = shared.session_members();
    }
}

// Hangs up the whole session and ends it; with the child, if held, killed on the way and then given
// up to `checks` status checks to be reaped.
Result<void> end_all(SessionShared& shared, pseudo_terminal::Child* child, int checks) {
    const auto hung_up = std::chrono::steady_clock::now();
    signal_all(shared.session_members(), SIGHUP);
    Result<void> killed;
    if (child) killed = child->kill();
    end_session(shared, hung_up);
    if (child && killed) wait_for_end(*child, checks);
    return killed;
}

// The agent-tool integration installs, once per process, at the first terminal whose pair opened; a terminal
// created while they run waits for them.
void install_integrations_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto install = hooks::get()->install_integrations;
        if (!install) return;
        try {
            install();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[pty] agent integrations failed: %s\n", e.what());
        }
    });
}

// A child started for a session that then could not be completed: ended, reaped and forgotten, so
// PTY_PIDS only ever names children of registered terminals.
void abandon(pseudo_terminal::Child child, const std::string& session_id) {
    forget_pid(static_cast<std::uint32_t>(child.pid()));
    if (auto release = hooks::get()->test_browser_release) release(session_id);
    (void)child.kill();
    wait_for_end(child, KILL_CHECKS);
}

}  // namespace

std::vector<std::uint32_t> SessionShared::session_members() const {
    if (!process_session) return {};
    return process_list::session_members(process_session, process_session_start);
}

void SessionShared::end_streaming() {
    killed.store(true);
    output->stop();
    if (wake) {
        std::uint64_t one = 1;
        (void)!::write(wake.get(), &one, sizeof one);
    }
}

Result<std::unique_ptr<PtySession>> PtySession::create(const std::string& session_id, const std::string& shell,
                                                       const std::vector<std::string>& args,
                                                       const std::optional<std::string>& cwd,
                                                       const std::vector<std::pair<std::string, std::string>>& env,
                                                       app::AppHandle app, bool parse_jsonl, bool kill_on_agent_end) {
    auto pair = TRY(pseudo_terminal::open(INITIAL_SIZE));
    install_integrations_once();

    auto command = TRY(session_report::command(session_id, shell, args, cwd, parse_jsonl));
    std::vector<std::string> argv{command.program};
    argv.insert(argv.end(), command.args.begin(), command.args.end());

    std::unique_ptr<PtySession> session(new PtySession);
    session->m_parse_jsonl = parse_jsonl;
    session->m_permissions_off = launch_permissions::permissions_off(argv);

    auto registered = hooks::get();
    if (registered->path_with_command) {
        const std::string* inherited_path = command.env.get("PATH");
        if (std::string path = registered->path_with_command(inherited_path ? *inherited_path : ""); !path.empty())
            command.env.set("PATH", path);
    }
    command.env.set("TERM", "xterm-256color");
    command.env.set("TERM_PROGRAM", "Quillmark");
    command.env.set("QUILLMARK_TERMINAL", session_id);
    for (const auto& [name, value] : env) command.env.set(name, value);
    // Observed from the child's first byte on.
    std::shared_ptr<hooks::TestOutput> test_output;
    if (registered->test_output) test_output = registered->test_output(session_id);
    if (registered->test_browser_configure) {
        if (auto configured = registered->test_browser_configure(app, session_id, command.env); !configured)
            std::fprintf(stderr, "[testing] Could not enable browser observation: %s\n", configured.error().c_str());
    }

    auto started = pseudo_terminal::spawn(pair, command);
    if (!started) {
        if (registered->test_browser_release) registered->test_browser_release(session_id);
        session_report::release(session_id);
        return started.release_error();
    }
    pseudo_terminal::Child child = std::move(started).value();
    session->m_pid = static_cast<std::uint32_t>(child.pid());
    remember_pid(*session->m_pid, session_id);

    auto shared = std::make_shared<SessionShared>();
    shared->process_session = *session->m_pid;
    if (auto started_child = process_list::read_one(*session->m_pid))
        shared->process_session_start = started_child->start_time;
    auto writer = pseudo_terminal::duplicate(pair.master.get());
    auto reading = pseudo_terminal::duplicate(pair.master.get());
    pseudo_terminal::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!writer || !reading || !wake) {
        std::string why = !writer ? writer.error() : !reading ? reading.error() : files::os_error(errno);
        abandon(std::move(child), session_id);
        return fail(why);
    }
    shared->writer = std::move(writer).value();
    shared->wake = std::move(wake);
    shared->test_output = std::move(test_output);

    auto spawned =
        reader::spawn_reader({app, session_id, std::move(reading).value(), shared, parse_jsonl, kill_on_agent_end});
    if (!spawned) {
        abandon(std::move(child), session_id);
        return spawned.release_error();
    }
    session->m_shared = std::move(shared);
    session->m_master = std::move(pair.master);
    session->m_child.emplace(std::move(child));
    pair.slave.reset();  // the child holds its own
    return session;
}

PtySession::~PtySession() {
    if (!m_shared) return;
    m_shared->end_streaming();
    if (m_pid) forget_pid(*m_pid);
    std::shared_ptr<pseudo_terminal::Child> held;
    // Only want of memory can throw here, and a destructor can only let it go.
    try {
        {
            std::lock_guard lock(m_child_mutex);
            if (m_child) {
                held = std::make_shared<pseudo_terminal::Child>(std::move(*m_child));
                m_child.reset();
            }
        }
        // What the session still runs (the child, or a program the ended child left in it) ends too.
        auto reap = [held, shared = m_shared] { (void)end_all(*shared, held.get(), REAPER_CHECKS); };
        try {
            std::thread(reap).detach();
        } catch (const std::system_error&) {
            // No reaper thread: the discarding thread ends them itself rather than leave them running.
            reap();
        }
    } catch (...) {}
}

bool PtySession::is_child_alive() {
    std::lock_guard lock(m_child_mutex);
    if (!m_child) return false;
    auto alive = m_child->running();
    if (alive && *alive) return true;
    m_child.reset();
    return false;
}

Result<void> PtySession::write(std::string_view bytes) {
    std::lock_guard lock(m_shared->writer_mutex);
    if (auto written = pseudo_terminal::write_all(m_shared->writer.get(), bytes); !written) {
        std::fprintf(stderr, "[pty] write_all failed: %s\n", written.error().c_str());
        return written;
    }
    // Writes go straight to the descriptor: there is nothing buffered to flush.
    return {};
}

Result<void> PtySession::resize(std::uint16_t cols, std::uint16_t rows) {
    std::uint16_t width = m_parse_jsonl ? std::max(cols, JSONL_MIN_COLS) : cols;
    return pseudo_terminal::resize(m_master.get(), {rows, width, 0, 0});
}

Result<pseudo_terminal::Size> PtySession::size() const { return pseudo_terminal::size(m_master.get()); }

void PtySession::hang_up() {
    m_shared->end_streaming();
    signal_all(m_shared->session_members(), SIGHUP);
    std::lock_guard lock(m_child_mutex);
    if (m_child) (void)m_child->hang_up();
}

Result<void> PtySession::kill() {
    m_shared->end_streaming();
    std::lock_guard lock(m_child_mutex);
    // Also without the child: a program it left behind in its session (`nohup … &`, then exit).
    TRY(end_all(*m_shared, m_child ? &*m_child : nullptr, KILL_CHECKS));
    m_child.reset();
    return {};
}

}  // namespace pty
