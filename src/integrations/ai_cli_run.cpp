// The bounded run of an agent tool: see ai_cli.hpp for its life.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "integrations/ai_cli.hpp"
#include "integrations/ai_process.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"

namespace ai_cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(30);
// How long a reader waits for the end of its pipe once the group is dead. Only a descendant that
// left the group (setsid) can still hold the pipe; its output is not worth a longer wait.
constexpr auto DRAIN_GRACE = std::chrono::milliseconds(250);
constexpr std::size_t CHUNK = 4096;

// Writes the input whole, unless the run has ended first. A child that never reads its input
// cannot hold this thread: the write end is non-blocking and the cancel descriptor is watched.
void write_input(int fd, std::string_view input, int cancel) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // A child that closed its input makes write() fail with EPIPE instead of signalling the process.
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    pollfd fds[2] = {{fd, POLLOUT, 0}, {cancel, POLLIN, 0}};
    while (!input.empty()) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        ssize_t n = ::write(fd, input.data(), input.size());
        if (n > 0)
            input.remove_prefix(static_cast<std::size_t>(n));
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return;
    }
}

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

}  // namespace

std::string capture(int fd, int cancel) {
    std::string kept;
    char buffer[CHUNK];
    pollfd fds[2] = {{fd, POLLIN, 0}, {cancel, POLLIN, 0}};
    std::optional<Clock::time_point> deadline;
    while (true) {
        int timeout = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) break;
            timeout = static_cast<int>(left);
        }
        int ready = ::poll(fds, deadline ? 1 : 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) break;
        if (!deadline && fds[1].revents) deadline = Clock::now() + DRAIN_GRACE;
        if (!fds[0].revents) continue;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (kept.size() < CAPTURE_LIMIT)
            kept.append(buffer, std::min(static_cast<std::size_t>(n), CAPTURE_LIMIT - kept.size()));
    }
    return kept;
}

void stop(pid_t pid) {
    ::kill(pid, SIGKILL);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
}

Result<RunOutcome> run(const child_process::Command& command, std::optional<std::string> input,
                       std::chrono::milliseconds limit) {
    int cancel_ends[2];
    if (::pipe2(cancel_ends, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "[ai] run: %s\n", files::os_error(errno).c_str());
        return fail("Could not start the CLI. Check its installation.");
    }
    child_process::Fd cancel_read(cancel_ends[0]), cancel_write(cancel_ends[1]);

    auto child = child_process::spawn(command, input ? child_process::Input::Pipe : child_process::Input::Null);
    if (!child) {
        std::fprintf(stderr, "[ai] could not start %s: %s\n", command.program.c_str(), child.error().c_str());
        return fail("Could not start the CLI. Check its installation.");
    }
    const pid_t pid = child->pid;

    std::string out, err;
    std::jthread writer;
    if (input)
        writer = std::jthread([&] {
            write_input(child->in.get(), *input, cancel_read.get());
            child->in.reset();
        });
    std::jthread out_reader([&] { out = capture(child->out.get(), cancel_read.get()); });
    std::jthread err_reader([&] { err = capture(child->err.get(), cancel_read.get()); });

    // Watch the exit without reaping: the leader must keep the group id until the group is killed.
    std::optional<std::string> failure;
    bool success = false;
    const auto started = Clock::now();
    while (true) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "[ai] waiting for %d: %s\n", pid, files::os_error(errno).c_str());
            stop(pid);
            failure = "Could not wait for the CLI.";
            break;
        }
        if (info.si_pid == pid) {
            success = info.si_code == CLD_EXITED && info.si_status == 0;
            break;
        }
        if (Clock::now() - started >= limit) {
            stop(pid);
            failure = "CLI timed out. Try again in Settings → AI providers.";
            break;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    { ai_process::ProcessTree group(pid); }
    reap(pid);

    // The group is gone: readers see their ends now, or give up after the grace.
    while (::write(cancel_write.get(), "x", 1) < 0 && errno == EINTR) {}
    if (writer.joinable()) writer.join();
    out_reader.join();
    err_reader.join();
    if (failure) return fail(*failure);
    return RunOutcome{utf8::lossy(out), success, utf8::lossy(err)};
}

}  // namespace ai_cli
