#pragma once
// One listing of every process of the machine from /proc: id, parent, start time, name, executable
// path, arguments and whether it is a zombie or dead. A process that ends while it is read is left
// out; one whose executable or arguments cannot be read (another user's) keeps them empty.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace process_list {

struct Process {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> parent;
    std::uint32_t group = 0;       // process group id
    std::uint32_t session = 0;     // session id
    std::uint64_t start_time = 0;  // clock ticks after boot
    std::string name;              // the kernel's short name (comm)
    std::string exe;               // the executable's path; empty when unknown
    std::vector<std::string> args;
    bool gone = false;  // zombie or dead
};

std::vector<Process> read_all();
// One process by id; nothing when it does not exist or cannot be read.
std::optional<Process> read_one(std::uint32_t pid);
// The ids of the live processes (zombies left out) of the session that the process started at
// `leader_start` (clock ticks after boot) leads or led; reads only what that needs, so it stays cheap
// to ask again while the session ends. None when another process now has the leader's id: that
// session emptied (a session id is not given out again while a member lives) and the id is not ours.
std::vector<std::uint32_t> session_members(std::uint32_t session, std::uint64_t leader_start);

}  // namespace process_list
