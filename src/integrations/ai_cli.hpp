#pragma once
// Running the agent command-line tools: the automatic lookup of a provider's program, the child
// command for a program path (a Node.js entry script runs under the Node.js of its installation),
// and a bounded run that captures what the child writes.
//
// A run's life: spawn (new process group) -> poll the exit every 30 ms without reaping it ->
// (exited | limit reached: kill the leader) -> kill the whole group while the unreaped leader still
// holds the group id -> reap -> readers drain to the end of their pipes, bounded by a short grace
// (a descendant that left the group may hold a pipe open) -> answer.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/child_process.hpp"
#include "support/result.hpp"

namespace ai_cli {

// A provider's entry scripts inside an npm installation folder, in the order they are tried.
std::span<const std::string_view> npm_entries(std::string_view provider);

// The program of "claude", "gemini" or "codex" on the extended search path, an npm launcher
// followed to its script; none for other ids or when nothing is installed.
std::optional<std::filesystem::path> resolve(std::string_view provider);

// The child that runs `program`: itself, or Node.js with it as the first argument; PATH is the
// extended search path and the child leads a new process group. Callers add arguments, the
// environment and the working folder. Error: "Node.js is required for this CLI installation.".
Result<child_process::Command> command(const std::filesystem::path& program);

// What each stream keeps; the rest is read and dropped so the child never blocks on a full pipe.
inline constexpr std::size_t CAPTURE_LIMIT = 256000;

struct RunOutcome {
    std::string out;  // lossy UTF-8, at most CAPTURE_LIMIT bytes
    bool success = false;  // exited normally with status 0
    std::string err;
};

// Runs the command with `input` on standard input (else the null device) for at most `limit`.
// Errors: "Could not start the CLI. Check its installation.", "Could not wait for the CLI.",
// "CLI timed out. Try again in Settings → AI providers.".
Result<RunOutcome> run(const child_process::Command& command, std::optional<std::string> input,
                       std::chrono::milliseconds limit);

// Reads `fd` to its end, keeping the first CAPTURE_LIMIT bytes. Once `cancel` becomes readable it
// reads on for a short grace at most, then gives up on the end it has not seen.
std::string capture(int fd, int cancel);

// Kills the child and waits until it has ended, leaving it unreaped so its group id stays held.
void stop(pid_t pid);

}  // namespace ai_cli
