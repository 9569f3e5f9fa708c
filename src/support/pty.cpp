/*
 * Opens pseudo-terminals, starts programs on their slave side, and controls the child and the
 * master descriptor afterwards. open() gives a pair at a set size; spawn() picks a working folder,
 * finds the program through the child's own PATH and starts it as leader of a new session on that
 * slave. The Child then keeps the pid until waitpid() has reaped it. Its methods share that pid,
 * and a value of zero or less means there is nothing left to signal or reap.
 */
#include "support/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "support/exec_args.hpp"
#include "support/fs.hpp"

extern char** environ;

namespace pseudo_terminal {
namespace {

// Five checks, each followed by a 50 ms sleep, give a program about 250 ms after SIGHUP before
// SIGKILL.
constexpr int HANG_UP_CHECKS = 5;
constexpr auto HANG_UP_CHECK_INTERVAL = std::chrono::milliseconds(50);

std::string unable(std::string_view program, std::string_view why) {
    std::string text = "Unable to spawn ";
    text.append(program).append(" because ").append(why);
    return text;
}

std::string login_shell() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() may answer -1 for "no fixed limit"; the fallback size is used then. The strings in
    // `entry` point into this buffer, so the shell is returned as a copy.
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell &&
        *found->pw_shell)
        return found->pw_shell;
    return "/bin/sh";
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Why `path` cannot be run, or nothing when it can.
constexpr std::string_view MISSING = "it does not exist";

// The directory test comes before access(), because a directory's search permission would pass as
// X_OK. A failing stat() counts as missing whatever its cause.
std::optional<std::string_view> refusal(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return MISSING;
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (::access(path.c_str(), X_OK) != 0) return "it is not executable";
    return std::nullopt;
}

// Both "/usr/bin" and "/usr/bin/" with "ls" give "/usr/bin/ls"; an empty `dir` leaves the name as
// it is.
std::string joined(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    std::string out = dir;
    if (out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

// Reaps a child nobody holds any more, without making its last holder wait.
void reap_in_background(pid_t pid) {
    // Starting a thread can throw, and the caller is a destructor, which no exception may leave.
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        }).detach();
    } catch (...) {
        // No thread: the child stays a zombie until the process ends.
    }
}

}  // namespace

// --- Environment -----------------------------------------------------------------------------

Environment Environment::of_process() {
    Environment env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=');
        // Splits at the first "=", so "A=b=c" sets A to "b=c"; entries without a name are skipped.
        if (eq == std::string_view::npos || eq == 0) continue;
        env.set(text.substr(0, eq), text.substr(eq + 1));
    }
    return env;
}

void Environment::set(std::string_view name, std::string_view value) {
    for (auto& [key, current] : m_vars)
        if (key == name) {
            current = value;
            return;
        }
    m_vars.emplace_back(name, value);
}

// The pointer leads into this object's own storage, so a later set() may change the text or leave
// the pointer dangling.
const std::string* Environment::get(std::string_view name) const {
    for (const auto& [key, value] : m_vars)
        if (key == name) return &value;
    return nullptr;
}

std::vector<std::string> Environment::entries() const {
    std::vector<std::string> out;
    out.reserve(m_vars.size());
    for (const auto& [name, value] : m_vars) out.push_back(name + "=" + value);
    return out;
}

// --- Child -----------------------------------------------------------------------------------

Child::~Child() {
    // Dropping a Child sends no signal: a program still running goes on, and a background thread
    // waits to reap it.
    if (m_pid <= 0) return;
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR) {}
    if (done == 0) reap_in_background(m_pid);
}

Result<bool> Child::running() {
    if (m_pid <= 0) return false;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == 0) return true;
        if (done == m_pid) {
            // Once reaped, the id may be given to another process, so it is forgotten at once.
            m_pid = -1;
            return false;
        }
        if (errno == EINTR) continue;
        int err = errno;
        m_pid = -1;  // not our child any more (reaped elsewhere): never signal that id again
        return fail(files::os_error(err));
    }
}

Result<void> Child::hang_up() {
    // This guard matters: kill() with -1 would signal every process we have permission to signal,
    // and with 0 our own process group.
    if (m_pid <= 0) return {};
    if (::kill(m_pid, SIGHUP) != 0) return fail(files::os_error(errno));
    return {};
}

Result<void> Child::kill() {
    if (m_pid <= 0) return {};
    TRY(hang_up());
    for (int check = 0; check < HANG_UP_CHECKS; ++check) {
        // running() also reaps the child and clears the pid. An error from it means the child is
        // no longer ours, so that ends the wait as well.
        auto alive = running();
        if (!alive || !*alive) return {};
        std::this_thread::sleep_for(HANG_UP_CHECK_INTERVAL);
    }
    // The child has not been reaped, so the id is still its own even if it has just ended. Nothing
    // waits for it here; a later running() or the destructor does the reaping.
    if (::kill(m_pid, SIGKILL) != 0) return fail(files::os_error(errno));
    return {};
}

// --- pair and spawn --------------------------------------------------------------------------

Result<Pair> open(Size size) {
    // O_NOCTTY keeps the terminal from becoming this process's own controlling terminal.
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return fail("Could not open a pseudo-terminal: " + files::os_error(errno));
    char name[PATH_MAX];
    // The slave can be opened only after grantpt() and unlockpt() have succeeded on the master.
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
        ::ptsname_r(master.get(), name, sizeof name) != 0)
        return fail("Could not open a pseudo-terminal: " + files::os_error(errno));
    Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) return fail("Could not open a pseudo-terminal: " + files::os_error(errno));
    // Set before any child exists, so a program's first size query already gets the right answer.
    TRY(resize(master.get(), size));
    return Pair{std::move(master), std::move(slave), name};
}

Result<std::string> resolve_program(std::string_view program, const Environment& env, const std::string& cwd,
                                    int* exec_error) {
    auto refuse = [&](std::string_view why) {
        if (exec_error) *exec_error = why == MISSING ? ENOENT : EACCES;
        return fail(unable(program, why));
    };
    // A name with a slash bypasses PATH; a relative one is taken from the child's folder `cwd`,
    // not from ours.
    if (program.find('/') != std::string_view::npos) {
        std::string path = program.front() == '/' ? std::string(program) : joined(cwd, program);
        if (auto why = refusal(path)) return refuse(*why);
        return path;
    }
    std::optional<std::string_view> first_refusal;
    if (const std::string* search = env.get("PATH"); search && !program.empty()) {
        std::string_view rest = *search;
        while (true) {
            auto colon = rest.find(':');
            std::string dir(rest.substr(0, colon));
            // An empty PATH entry means the current folder. With PATH "/usr/bin::bin", cwd "/w"
            // and program "ls", the candidates are "/usr/bin/ls", "/w/./ls" and "/w/bin/ls".
            if (dir.empty()) dir = ".";
            if (dir.front() != '/') dir = joined(cwd, dir);
            std::string candidate = joined(dir, program);
            auto why = refusal(candidate);
            if (!why) return candidate;
            // The search goes on past an unusable match, as a later folder may hold a good one. If
            // none does, this reason is reported instead of "it does not exist".
            if (*why != MISSING && !first_refusal) first_refusal = why;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return refuse(first_refusal.value_or(MISSING));
}

Result<Child> spawn(const Pair& pair, const Command& command) {
    Environment env = command.env;
    if (!env.get("SHELL")) env.set("SHELL", login_shell());

    std::string cwd;
    // A requested folder that is not a directory is passed over without an error, in favour of
    // HOME and then our own current folder.
    if (command.cwd && is_directory(*command.cwd))
        cwd = *command.cwd;
    else if (const std::string* home = env.get("HOME"); home && is_directory(*home))
        cwd = *home;
    if (cwd.empty()) {
        char here[PATH_MAX];
        if (::getcwd(here, sizeof here)) cwd = here;
    }
    std::string path = TRY(resolve_program(command.program, env, cwd));

    std::vector<std::string> env_texts = env.entries();
    auto envp = exec_args::pointers(env_texts);
    std::vector<std::string> argv_texts = exec_args::argv(command.program, command.args);
    auto argv = exec_args::pointers(argv_texts);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_init(&actions);
    // Blocked and ignored signals survive exec, so the child gets an empty mask and default
    // actions. Otherwise a SIGHUP ignored here would be ignored there too, and hang_up() would do
    // nothing.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    // A new session: opening the slave afterwards makes it the controlling terminal.
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // File actions run in the order they are added: change folder, open the slave as 0, copy it to
    // 1 and 2, then close everything from 3 up.
    if (!cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    ::posix_spawn_file_actions_addopen(&actions, 0, pair.slave_path.c_str(), O_RDWR, 0);
    ::posix_spawn_file_actions_adddup2(&actions, 0, 1);
    ::posix_spawn_file_actions_adddup2(&actions, 0, 2);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = -1;
    // posix_spawn() returns its error instead of setting errno, and it runs `path` without a PATH
    // search of its own.
    int err = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    if (err != 0) return fail("Unable to spawn " + command.program + ": " + files::os_error(err));
    return Child(pid);
}

// --- master ----------------------------------------------------------------------------------

Result<void> resize(int master, Size size) {
    winsize ws{size.rows, size.cols, size.pixel_width, size.pixel_height};
    // When the size changes, the kernel sends SIGWINCH to the terminal's foreground process group.
    if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return fail("Could not resize the terminal: " + files::os_error(errno));
    return {};
}

Result<Size> size(int master) {
    winsize ws{};
    if (::ioctl(master, TIOCGWINSZ, &ws) != 0)
        return fail("Could not read the terminal size: " + files::os_error(errno));
    return Size{ws.ws_row, ws.ws_col, ws.ws_xpixel, ws.ws_ypixel};
}

Result<Fd> duplicate(int fd) {
    // Starting at 3 keeps the copy off the standard streams even if one of them is closed. The
    // copy shares status flags such as O_NONBLOCK with the original.
    Fd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!copy) return fail(files::os_error(errno));
    return copy;
}

// An error may come after part of `bytes` has gone out, so a failed call cannot simply be repeated
// with the same text.
Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n >= 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return fail(files::os_error(errno));
        // The descriptor is shared with the non-blocking reader: wait for room.
        pollfd p{fd, POLLOUT, 0};
        // Waits without a time limit, so the call blocks for as long as the other side reads
        // nothing. After any wake-up the next write() decides what happens.
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return fail(files::os_error(errno));
    }
    return {};
}

}  // namespace pseudo_terminal
