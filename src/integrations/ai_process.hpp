#pragma once
// The process group of a child started as the leader of a new group: dropping the handle kills
// every process still in the group. The group is ended with killpg(2) directly; no "kill" program
// is looked up, so nothing on PATH can stand in for it.
//
// Kill the group before the leader is reaped: an unreaped leader keeps the id taken, so the signal
// cannot reach an unrelated group that was given the same id meanwhile.

#include <sys/types.h>

#include <utility>

namespace ai_process {

class ProcessTree {
public:
    explicit ProcessTree(pid_t leader) : m_group(leader) {}
    ProcessTree(ProcessTree&& other) noexcept : m_group(std::exchange(other.m_group, -1)) {}
    ProcessTree& operator=(ProcessTree&&) = delete;
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;
    ~ProcessTree();

    pid_t group() const { return m_group; }

private:
    pid_t m_group;
};

}  // namespace ai_process
