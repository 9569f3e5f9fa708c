#pragma once
// The pseudo-terminal layer: open a pair, start a command on its slave side, size it, and signal and
// reap the child. posix_spawn (vfork-like, cheap for a large parent) with setsid and the slave
// opened as fd 0, so the slave becomes the child's controlling terminal.
//
// Child states: running -> (status check sees it end | kill) -> reaped. A Child dropped before it was
// reaped is waited for by a detached thread, so no zombie is left behind.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fd.hpp"
#include "support/result.hpp"

namespace pseudo_terminal {

using files::Fd;

struct Size {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
    std::uint16_t pixel_width = 0;
    std::uint16_t pixel_height = 0;
};

// A child's whole environment; a later setting of a name replaces the earlier one in place.
class Environment {
public:
    static Environment of_process();
    void set(std::string_view name, std::string_view value);
    const std::string* get(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& vars() const { return m_vars; }
    // "NAME=value" texts, as exec takes them.
    std::vector<std::string> entries() const;

private:
    std::vector<std::pair<std::string, std::string>> m_vars;
};

struct Command {
    std::string program;  // a name without "/" is looked up in the environment's PATH
    std::vector<std::string> args;
    std::optional<std::string> cwd;  // used when it is an existing folder, else the environment's HOME
    Environment env;                 // the layer adds SHELL (the login shell) when missing
};

class Child {
public:
    explicit Child(pid_t pid) : m_pid(pid) {}
    Child(Child&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();

    pid_t pid() const { return m_pid; }
    // Without waiting: true while it runs; false once it has ended (it is reaped then); an error
    // when the status cannot be checked.
    Result<bool> running();
    // Hang-up, up to 5 checks 50 ms apart, then the kill signal. An undeliverable signal is an error.
    Result<void> kill();
    // Sends the hang-up signal only, without waiting.
    Result<void> hang_up();

private:
    pid_t m_pid;  // -1 once reaped
};

struct Pair {
    Fd master;
    Fd slave;
    std::string slave_path;
};

Result<Pair> open(Size size);
Result<Child> spawn(const Pair& pair, const Command& command);

Result<void> resize(int master, Size size);
Result<Size> size(int master);
Result<Fd> duplicate(int fd);
// Writes every byte, waiting for room when the descriptor is non-blocking.
Result<void> write_all(int fd, std::string_view bytes);

// The file a command runs after the PATH lookup and checks, or the refusal text naming the program.
// `exec_error`, when given, receives on refusal the error exec itself reports (ENOENT or EACCES).
Result<std::string> resolve_program(std::string_view program, const Environment& env, const std::string& cwd,
                                    int* exec_error = nullptr);

}  // namespace pseudo_terminal
