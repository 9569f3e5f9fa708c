#pragma once
// Which terminal of the system and which coding agent an MCP request comes from, found from the
// bridge's three headers: its process id (walked up the process tree until a process the terminal
// registry knows), the terminal id it found in its environment (a fallback hint) and the agent's
// own label from its MCP handshake (which overrides the agent the walk found).
//
// The terminal registry is reached through the callbacks of files/terminal_registry.hpp; processes
// are read from /proc. Both come in a Lookups value that tests replace.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/files/terminal_registry.hpp"
#include "support/process_list.hpp"

namespace plugins::callers {

struct Caller {
    std::optional<std::string> terminal;  // the terminal session id
    std::optional<std::string> agent;     // one of the 14 agent ids
};

}  // namespace plugins::callers

namespace plugins::terminal {

struct Lookups {
    std::function<std::optional<process_list::Process>(std::uint32_t)> read_process;
    Registry registry;
};
// /proc and the registered terminal registry.
Lookups system_lookups();

// An unsigned 32-bit decimal number, one leading "+" accepted.
std::optional<std::uint32_t> parse_pid(std::string_view text);

struct Resolved {
    std::optional<std::string> terminal;
    std::optional<std::string> agent;
};

// The terminal and agent of a calling process: the walk from `pid` over at most 32 processes (the
// bridge itself never classified, stopping at a registered terminal, a process that cannot be
// read, or a parent that started later than its child), else the hint when it is 1 to 128 bytes
// of [A-Za-z0-9._:-] naming a registered terminal.
Resolved resolve(std::optional<std::string_view> hint, std::optional<std::string_view> pid,
                 const Lookups& lookups = system_lookups());

}  // namespace plugins::terminal

namespace plugins::callers {

// The caller of one request. A walk's answer is kept per process id for 30 seconds from its first
// resolution (while its terminal lives), so a busy bridge costs one walk per 30 seconds.
Caller identify(std::optional<std::string_view> client, std::optional<std::string_view> terminal,
                std::optional<std::string_view> pid, const terminal::Lookups& lookups = terminal::system_lookups());

}  // namespace plugins::callers
