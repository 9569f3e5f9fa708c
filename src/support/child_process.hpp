#pragma once
// Starting a child with pipes: an argument vector (no shell ever sees it), the process's
// environment or a cleared one, a working folder, and, when asked, a new process group whose id is
// the child's own id (so the whole group can be ended at once), or a new session, which leads such
// a group and has no controlling terminal (so nothing in it can stop to ask on one).
//
// The caller owns the child: it must wait for it (or hand the id to something that does), and it
// owns the parent's ends of the pipes.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fd.hpp"
#include "support/pty.hpp"
#include "support/result.hpp"

namespace child_process {

using files::Fd;
using Environment = pseudo_terminal::Environment;

enum class Group { Same, New, Session };
enum class Input { Null, Pipe };
// Standard output and standard error: pipes, the null device, or a pipe and the null device (a
// chatty error stream nobody reads would otherwise stall the child once the pipe is full).
enum class Output { Pipe, Null, PipeWithoutErrors };

struct Command {
    std::string program;  // a name without "/" is looked up in the environment's PATH
    std::vector<std::string> args;
    Environment env = Environment::of_process();  // `Environment{}` starts from nothing
    std::string cwd;                              // empty: the caller's working folder
    Group group = Group::Same;
    Output output = Output::Pipe;
};

struct Child {
    pid_t pid = -1;
    Fd in;   // only with Input::Pipe
    Fd out;  // only with Output::Pipe
    Fd err;
};

// Standard output and standard error are pipes or the null device (Command::output); standard
// input is a pipe or the null device. The error is the system's description of why the child could
// not start.
Result<Child> spawn(const Command& command, Input input);

// Waits for the child to end, through interrupted waits: its wait status, or none when it cannot
// be waited for.
std::optional<int> wait(pid_t pid);

}  // namespace child_process
