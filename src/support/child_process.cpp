/*
 * Turns a Command into a running process through posix_spawn. The program is resolved and the
 * pipes are opened first; the attributes and file actions gathered next take effect in the child,
 * and the parent's pipe ends move into the returned Child. An early return releases what was
 * opened so far, since the descriptors and spawn attributes sit in owning objects. The pid of a
 * successful spawn is what wait() takes to collect the exit status.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "support/exec_args.hpp"
#include "support/fs.hpp"

namespace child_process {
namespace {

// Both ends carry close-on-exec, so another program started meanwhile does not inherit them and
// hold the pipe open.
struct Pipe {
    Fd read;
    Fd write;
};

Result<Pipe> open_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(files::os_error(errno));
    return Pipe{Fd(ends[0]), Fd(ends[1])};
}

// Frees the spawn attributes whichever way spawn() leaves.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        ::posix_spawnattr_init(&attr);
        ::posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Result<Child> spawn(const Command& command, Input input) {
    std::string cwd = command.cwd;
    if (cwd.empty()) {
        char here[PATH_MAX];
        if (::getcwd(here, sizeof here)) cwd = here;
    }
    // Resolved before any pipe exists, against the child's own environment and folder rather than
    // the parent's.
    int exec_error = 0;
    auto path = pseudo_terminal::resolve_program(command.program, command.env, cwd, &exec_error);
    // Every failure reads as the system's own description, whether found before or by exec.
    if (!path) return fail(files::os_error(exec_error));

    Child child;
    Pipe in;
    if (input == Input::Pipe) in = TRY(open_pipe());
    Pipe out, err;
    const bool piped = command.output != Output::Null;
    const bool errors_piped = command.output == Output::Pipe;
    if (piped) out = TRY(open_pipe());
    if (errors_piped) err = TRY(open_pipe());

    SpawnSetup setup;
    // The child starts with no signal blocked and every handler at its default, whatever the
    // spawning worker thread had.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&setup.attr, &none);
    ::posix_spawnattr_setsigdefault(&setup.attr, &all);
    // The mask, default handlers and group set on the attributes count only when their flag is set
    // here.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (command.group == Group::New) {
        flags |= POSIX_SPAWN_SETPGROUP;
        ::posix_spawnattr_setpgroup(&setup.attr, 0);
    } else if (command.group == Group::Session) {
        flags |= POSIX_SPAWN_SETSID;
    }
    ::posix_spawnattr_setflags(&setup.attr, flags);
    if (!command.cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd.c_str());
    // dup2 clears close-on-exec on the copy, so descriptors 0 to 2 survive the exec; the closefrom
    // action below must come last, as it closes the originals.
    if (input == Input::Pipe)
        ::posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), 0);
    else
        ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (piped)
        ::posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
    else
        ::posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    if (errors_piped)
        ::posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
    else
        ::posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    // The pointer arrays own no text, so these vectors must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<std::string> argv_texts = exec_args::argv(command.program, command.args);
    auto argv = exec_args::pointers(argv_texts);
    std::vector<std::string> env_texts = command.env.entries();
    auto envp = exec_args::pointers(env_texts);

    // The failure comes back as the return value, not in errno.
    int spawn_error = ::posix_spawn(&child.pid, path->c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (spawn_error != 0) return fail(files::os_error(spawn_error));
    // The child's ends close with the local pipes on return; were the parent to keep them, reading
    // the output would never reach end of file.
    child.in = std::move(in.write);
    child.out = std::move(out.read);
    child.err = std::move(err.read);
    return child;
}

// The result is the raw status, to be taken apart with WIFEXITED and its kin.
std::optional<int> wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    return status;
}

}  // namespace child_process
