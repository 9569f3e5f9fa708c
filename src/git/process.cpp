#include "git/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/exec_args.hpp"
#include "support/fd.hpp"
#include "support/fs.hpp"

extern char** environ;

namespace git::process {
namespace {

using files::Fd;

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : extra)
            if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') replaced = true;
        if (!replaced) env.emplace_back(text);
    }
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    return env;
}

// Reads both pipes until each reaches its end, so neither can fill up while the other is drained.
// Answers false when `stall` passed with nothing to read; the pipes are then left as they are.
bool collect(int out_fd, int err_fd, std::string& out, std::string& err,
             std::optional<std::chrono::milliseconds> stall) {
    using Clock = std::chrono::steady_clock;
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char buffer[65536];
    auto last_output = Clock::now();
    while (open > 0) {
        int wait_ms = -1;
        if (stall) {
            auto left = *stall - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_output);
            if (left.count() <= 0) return false;
            wait_ms = static_cast<int>(left.count());
        }
        int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                last_output = Clock::now();
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

}  // namespace

bool Output::success() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

Result<Output> run(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& extra_env,
                   std::optional<std::chrono::milliseconds> stall) {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(files::os_error(errno));
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(files::os_error(errno));
    Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

    std::vector<std::string> argv_texts = exec_args::argv(program, args);
    auto argv = exec_args::pointers(argv_texts);
    std::vector<std::string> env_texts = environment_with(extra_env);
    auto envp = exec_args::pointers(env_texts);

    pid_t pid = -1;
    int spawn_error = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawn_error != 0) return fail(files::os_error(spawn_error));

    out_write.reset();
    err_write.reset();
    Output output;
    if (!collect(out_read.get(), err_read.get(), output.out, output.err, stall)) {
        // The child leads its own session, so its group holds every helper it started (remote
        // helpers, ssh); none of them may live on holding the remote.
        ::kill(-pid, SIGKILL);
        output.stalled = true;
    }
    while (::waitpid(pid, &output.status, 0) < 0) {
        if (errno != EINTR) return fail(files::os_error(errno));
    }
    return output;
}

}  // namespace git::process
