#include "git/process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/child_process.hpp"
#include "support/fs.hpp"

namespace git::process {
namespace {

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
    child_process::Command command;
    command.program = program;
    command.args = args;
    for (const auto& [name, value] : extra_env) command.env.set(name, value);
    command.group = child_process::Group::Session;
    auto child = TRY(child_process::spawn(command, child_process::Input::Null));

    Output output;
    if (!collect(child.out.get(), child.err.get(), output.out, output.err, stall)) {
        // The child leads its own session, so its group holds every helper it started (remote
        // helpers, ssh); none of them may live on holding the remote.
        ::kill(-child.pid, SIGKILL);
        output.stalled = true;
    }
    while (::waitpid(child.pid, &output.status, 0) < 0) {
        if (errno != EINTR) return fail(files::os_error(errno));
    }
    return output;
}

}  // namespace git::process
