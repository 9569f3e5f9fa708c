#pragma once
// Starting one git child and collecting everything it writes. The child gets its own session (no
// controlling terminal, so ssh or a credential helper can never stop to ask on one and hold every
// later git run behind the runner's lock) and an empty standard input. Arguments go to the program
// as they are; no shell ever sees them.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace git::process {

struct Output {
    int status = 0;  // the raw wait status
    std::string out;
    std::string err;
    bool stalled = false;         // ended for doing nothing within the stall bound, or:
    bool opening_pipe = false;    // ended at once for waiting to open a named pipe
    bool reading_device = false;  // ended at once for waiting to read a terminal or device

    bool success() const;
};

// Runs `program` (found through PATH) with `args` (without the program name) and the process's
// environment with `extra_env` set on top. With a `stall` bound, a child whose session writes
// nothing on either pipe and uses no processor time for that long is killed with its whole process
// group (it leads its own session) and the output is marked stalled: a child blocked on a named
// pipe or a silent peer is ended, one that computes or moves data is not. A watched child one of
// whose processes waits to open a named pipe (which nothing may ever open from the other end) is
// ended within a fraction of a second, marked stalled and opening_pipe; so is one that sleeps
// reading a terminal or any character device but /dev/null, /dev/zero, /dev/random and
// /dev/urandom (a setting naming /dev/ptmx as a file), marked stalled and reading_device. The error
// is the system's description of why the child could not start.
Result<Output> run(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& extra_env = {},
                   std::optional<std::chrono::milliseconds> stall = std::nullopt);

}  // namespace git::process
