#include "git/process.hpp"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "support/child_process.hpp"
#include "support/fs.hpp"

namespace git::process {
namespace {

using Clock = std::chrono::steady_clock;

struct SessionUse {
    std::uint64_t ticks = 0;
    bool runnable = false;
};

// The processor time (clock ticks) used so far by the processes of one session, the reaped
// children of those alive included, so the sum only grows while helpers come and go; and whether
// one of them waits for a processor (on a busy machine it may wait long, using no time).
SessionUse session_use(pid_t session) {
    SessionUse use;
    DIR* proc = ::opendir("/proc");
    if (!proc) return use;
    std::string stat;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::string path = std::string("/proc/") + entry->d_name + "/stat";
        if (!files::read_regular(path.c_str(), stat, 4096)) continue;
        // After the name in parentheses: state, parent, group, session, …, and from the twelfth
        // field on user, system, children's user and children's system time.
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long long parent = 0, group = 0, sid = 0;
        if (!(fields >> state >> parent >> group >> sid) || sid != session) continue;
        if (state == "R") use.runnable = true;
        std::string skipped;
        for (int i = 0; i < 7; ++i) fields >> skipped;
        std::uint64_t times[4] = {};
        if (fields >> times[0] >> times[1] >> times[2] >> times[3])
            use.ticks += times[0] + times[1] + times[2] + times[3];
    }
    ::closedir(proc);
    return use;
}

// How often a watched child's processes are looked at for one that waits on something nothing may
// ever deliver: the other end of a named pipe, or a terminal or device that never answers. Nothing
// else ends such a wait, and the runner's lock would keep every other repository waiting.
constexpr std::chrono::milliseconds BLOCKED_LOOK{200};
// Bounds the look at a child's process tree (git starts a handful of helpers at most).
constexpr std::size_t MAX_LOOKED_AT = 256;

enum class Blocked : unsigned char { No, OpeningPipe, ReadingDevice };

// The character devices git has a reason to read, and that always answer at once.
bool answers_at_once(dev_t device) {
    return ::major(device) == 1 && (::minor(device) == 3 || ::minor(device) == 5 || ::minor(device) == 8 ||
                                    ::minor(device) == 9);  // null, zero, random, urandom
}

// Whether the task at `dir` ("/proc/<pid>/task/<tid>") sleeps in a read of a terminal or of a
// device other than those above: a configuration setting can name one as a file (/dev/ptmx opens
// for anyone and never delivers a byte). A running task's "syscall" reads "running"; reading it
// takes the right to trace the task, which a parent has over its children unless tracing is kept
// to administrators (the idle bound still ends the run then).
bool reading_a_device(const std::string& dir, std::string& text) {
    if (!files::read_regular((dir + "/syscall").c_str(), text, 256)) return false;
    std::istringstream fields(text);
    long number = -1;
    std::string fd;
    if (!(fields >> number >> fd)) return false;
    if (number != SYS_read && number != SYS_readv && number != SYS_pread64 && number != SYS_preadv) return false;
    struct stat info {};
    std::string held = dir + "/fd/" + std::to_string(std::strtoull(fd.c_str(), nullptr, 16));
    return ::stat(held.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && !answers_at_once(info.st_rdev);
}

// Whether a thread of `root` or of a process below it sleeps in the kernel's wait for the other
// end of a named pipe being opened, or in a read of a device that may never answer.
Blocked blocked(pid_t root) {
    std::vector<std::string> pending = {std::to_string(root)};
    std::string text;
    for (std::size_t looked = 0; !pending.empty() && looked < MAX_LOOKED_AT; ++looked) {
        std::string task_dir = "/proc/" + pending.back() + "/task";
        pending.pop_back();
        DIR* tasks = ::opendir(task_dir.c_str());
        if (!tasks) continue;
        Blocked found = Blocked::No;
        while (found == Blocked::No) {
            const dirent* task = ::readdir(tasks);
            if (!task) break;
            if (task->d_name[0] < '1' || task->d_name[0] > '9') continue;
            std::string dir = task_dir + "/" + task->d_name;
            if (files::read_regular((dir + "/wchan").c_str(), text, 256) &&
                std::string_view(text).starts_with("wait_for_partner")) {
                found = Blocked::OpeningPipe;
            } else if (reading_a_device(dir, text)) {
                found = Blocked::ReadingDevice;
            } else if (files::read_regular((dir + "/children").c_str(), text, 64 * 1024)) {
                std::istringstream children(text);
                for (std::string child; children >> child;) pending.push_back(std::move(child));
            }
        }
        ::closedir(tasks);
        if (found != Blocked::No) return found;
    }
    return Blocked::No;
}

enum class Ending : unsigned char { Finished, Silent, OpeningPipe, ReadingDevice };

// Reads both pipes until each reaches its end, so neither can fill up while the other is drained.
// With a `stall` bound, ends early: Silent when `stall` passed with nothing to read and no processor
// time used by the child's session, OpeningPipe or ReadingDevice as soon as one of its processes
// waits to open a named pipe or to read a device that may never answer; the pipes are then left as
// they are.
Ending collect(pid_t session, int out_fd, int err_fd, std::string& out, std::string& err,
               std::optional<std::chrono::milliseconds> stall) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char buffer[65536];
    auto last_life = Clock::now();
    // Processor time is looked at a few times per bound: a /proc walk costs little, but not
    // nothing, and only silence needs it.
    auto sample_every = std::max(stall.value_or(std::chrono::milliseconds(0)) / 4, std::chrono::milliseconds(1));
    auto last_sample = last_life;
    auto next_look = last_life + BLOCKED_LOOK;
    std::uint64_t ticks = stall ? session_use(session).ticks : 0;
    while (open > 0) {
        int wait_ms = -1;
        if (stall) {
            auto now = Clock::now();
            if (now >= next_look) {
                if (auto found = blocked(session); found != Blocked::No)
                    return found == Blocked::OpeningPipe ? Ending::OpeningPipe : Ending::ReadingDevice;
                next_look = now + BLOCKED_LOOK;
            }
            if (now - last_sample >= sample_every) {
                SessionUse used = session_use(session);
                // The time was used somewhere since the last look; count it from there.
                if (used.ticks != ticks) last_life = std::max(last_life, last_sample);
                if (used.runnable) last_life = now;
                ticks = used.ticks;
                last_sample = now;
            }
            if (now - last_life >= *stall) {
                // This thread may itself have waited long for a processor: what the child wrote
                // meanwhile is life, read before the child is taken for silent.
                if (::poll(fds, 2, 0) <= 0) return Ending::Silent;
                wait_ms = 0;
            } else {
                auto next = std::min({last_life + *stall, last_sample + sample_every, next_look});
                wait_ms = static_cast<int>(
                    std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
            }
        }
        int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Ending::Finished;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                last_life = Clock::now();
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return Ending::Finished;
}

}  // namespace

bool Output::success() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

Result<Output> run(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& extra_env,
                   std::optional<std::chrono::milliseconds> stall) {
    child_process::Command command;
    command.program = program;
    command.args = args;
    for (const auto& [name, value] : extra_env) command.env.set(name, value);
    command.group = child_process::Group::Session;
    auto child = TRY(child_process::spawn(command, child_process::Input::Null));

    Output output;
    Ending ending = collect(child.pid, child.out.get(), child.err.get(), output.out, output.err, stall);
    if (ending != Ending::Finished) {
        // The child leads its own session, so its group holds every helper it started (remote
        // helpers, ssh); none of them may live on holding the remote.
        ::kill(-child.pid, SIGKILL);
        output.stalled = true;
        output.opening_pipe = ending == Ending::OpeningPipe;
        output.reading_device = ending == Ending::ReadingDevice;
    }
    while (::waitpid(child.pid, &output.status, 0) < 0) {
        if (errno != EINTR) return fail(files::os_error(errno));
    }
    return output;
}

}  // namespace git::process
