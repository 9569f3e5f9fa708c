#pragma once
// Running the agent command-line tools: the automatic lookup of a provider's program, the child
// command for a program path (a Node.js entry script runs under the Node.js of its installation),
// a bounded run that captures what the child writes, and the isolated one-shot request built on it.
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

struct AiRuntime;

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
    std::string out;       // lossy UTF-8, at most CAPTURE_LIMIT bytes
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

inline constexpr std::chrono::milliseconds REQUEST_LIMIT = std::chrono::seconds(90);

// Hands `prompt` to the provider's tool once and answers its trimmed reply (1 to 4,000 bytes). The
// tool runs in a fresh workspace folder (removed before the answer), with no tools, MCP servers,
// hooks or saved session, and Claude Code with a cleared environment and the API key only. Claude
// Code needs the acknowledgement "I understand", or without one the stored consent for `runtime`.
// Errors: one sentence for each refusal and failure, the texts of the settings file, the runtime
// and the Gemini CLI policy passed on.
Result<std::string> request(std::string_view provider, const AiRuntime& runtime, std::string_view prompt,
                            std::optional<std::string_view> acknowledgement,
                            std::chrono::milliseconds limit = REQUEST_LIMIT);

}  // namespace ai_cli
