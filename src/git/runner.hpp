#pragma once
// The one way the system runs git. Every run passes the repository configuration guard and starts
// git with fixed leading options and environment. Local runs take GIT_LOCK (one local git child at a
// time in the whole process); network runs (fetch, pull, push) take it only for the guard, so a
// remote that never answers cannot hold back the reads of other repositories. No child may hold
// anything for ever: one that writes nothing and uses no processor time for STALL is ended with its
// whole process group, and one that waits to open a named pipe or to read a terminal or device (a
// setting may name /dev/ptmx as a file) is ended at once. Network runs ask git for progress, so a
// transfer that moves keeps talking.
// Commands that change a working tree hold that repository's REPORT_LOCK around the change and the
// status report that follows it.
//
// Lock order, outer to inner: REPORT_LOCK(repo) (commands), GIT_LOCK (spawn_git), the guard's cache
// lock.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/process.hpp"
#include "support/result.hpp"

namespace git {

std::mutex& GIT_LOCK();
// One lock per repository root (as find_repo formed it), created on first use.
std::mutex& REPORT_LOCK(const std::filesystem::path& repo);

using GitOutput = process::Output;

enum class Transfer : unsigned char { Local, Network };

// A run that writes nothing and uses no processor time for this long waits on something that will
// not come: a remote nobody answers for, a named pipe in the repository. Git reports progress on
// transfers that are alive and computes while it is silent otherwise, so nothing that works is cut.
inline constexpr std::chrono::seconds STALL{60};
inline constexpr std::string_view STALLED =
    "The remote stopped answering: git wrote nothing for 60 seconds, so Quillmark ended it.";
inline constexpr std::string_view IDLE =
    "Git stopped responding: it wrote nothing and used no processor time for 60 seconds, so Quillmark ended it.";

inline constexpr std::string_view PIPE_WAIT =
    "Git stopped responding: it was waiting to open a named pipe, so Quillmark ended it. Use Git in a terminal if "
    "you trust this repository.";

inline constexpr std::string_view DEVICE_WAIT =
    "Git stopped responding: it was waiting to read a terminal or device, so Quillmark ended it. Use Git in a "
    "terminal if you trust this repository.";

// The message of a run the stall watch ended: PIPE_WAIT, DEVICE_WAIT, STALLED or IDLE.
std::string_view stall_message(const GitOutput& output, Transfer transfer);

// Runs git in `repo` after the guard; the error is the guard's refusal, "git spawn failed: …",
// PIPE_WAIT for a run that waited to open a named pipe, DEVICE_WAIT for one that waited to read a
// terminal or device, STALLED for a network run that went
// silent, or IDLE for a local one. A network run's standard
// error comes without git's progress lines.
Result<GitOutput> spawn_git(const std::filesystem::path& repo, const std::vector<std::string>& args,
                            Transfer transfer = Transfer::Local);

// The argument list spawn_git gives git: the fixed leading options, then `args` with the submodule
// rule applied and, for a network run, "--progress" after the subcommand (git is silent on a pipe
// otherwise, and a slow transfer would look stalled).
std::vector<std::string> arguments(const std::filesystem::path& repo, const std::vector<std::string>& args,
                                   Transfer transfer);

// `err` of a run with "--progress" without the progress lines: every line git rewrote in place
// with "\r", and the counters and totals git and the remote print ("remote: Counting objects: 5,
// done.", "Receiving objects: 100% (5/5), done.", "remote: Total 5 (delta 0), …").
std::string without_progress(std::string_view err);

// git's standard output as text (invalid UTF-8 replaced), or the one-line message of a failed run.
Result<std::string> git(const std::filesystem::path& repo, const std::vector<std::string>& args);

// Which leading prefixes a line of git's standard error loses before the page sees it.
enum class Strip : unsigned char { Nothing, Fatal, FatalThenError };

// One line of git's standard error as the page shows it: without its line ending, without every
// leading "fatal: " (Fatal, FatalThenError) and then every leading "error: " (FatalThenError).
std::string error_line(std::string_view line, Strip strip);

// At most this many lines of a failure's standard error reach the page.
inline constexpr std::size_t MESSAGE_LINES = 40;

// git's (or a hook's) words from lines[first] on, whole: that line as error_line gives it, then
// every later line as it stands (a hook's findings, git's error after its ref lines, the hints
// that say what to do), without the blank lines at the end. Past MESSAGE_LINES lines, a last line
// says how many more there were ("…and 12 more lines").
std::string message_from(const std::vector<std::string_view>& lines, std::size_t first, Strip strip);

// The message of a failed run: message_from the first line of standard error that is not blank,
// or "git error" when there is none.
std::string failure_message(const GitOutput& output, Strip strip = Strip::Fatal);

// The nearest of `folder` and up to seven of its ancestors that holds an entry ".git".
std::optional<std::filesystem::path> find_repo(const std::filesystem::path& folder);

// find_repo for a page command: the root, or "no-repo".
Result<std::filesystem::path> require_repo(const std::filesystem::path& folder);

}  // namespace git
