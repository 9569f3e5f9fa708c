#pragma once
// The one way the system runs git. Every run passes the repository configuration guard and starts
// git with fixed leading options and environment. Local runs take GIT_LOCK (one local git child at a
// time in the whole process); network runs (fetch, pull, push) take it only for the guard, so a
// remote that never answers cannot hold back the reads of other repositories, and a network child
// that writes nothing for NETWORK_STALL is ended with its whole process group. Commands that change
// a working tree hold that repository's REPORT_LOCK around the change and the status report that
// follows it.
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

// A network run that writes nothing for this long is taken for a stalled remote. Git reports
// progress on transfers that are alive, so silence this long means nobody is answering.
inline constexpr std::chrono::seconds NETWORK_STALL{60};
inline constexpr std::string_view STALLED =
    "The remote stopped answering: git wrote nothing for 60 seconds, so Quillmark ended it.";

// Runs git in `repo` after the guard; the error is the guard's refusal, "git spawn failed: …", or
// STALLED for a network run that went silent.
Result<GitOutput> spawn_git(const std::filesystem::path& repo, const std::vector<std::string>& args,
                            Transfer transfer = Transfer::Local);

// git's standard output as text (invalid UTF-8 replaced), or the one-line message of a failed run.
Result<std::string> git(const std::filesystem::path& repo, const std::vector<std::string>& args);

// Which leading prefixes a line of git's standard error loses before the page sees it.
enum class Strip : unsigned char { Nothing, Fatal, FatalThenError };

// One line of git's standard error as the page shows it: without its line ending, without every
// leading "fatal: " (Fatal, FatalThenError) and then every leading "error: " (FatalThenError).
std::string error_line(std::string_view line, Strip strip);

// The message of a failed run: error_line of the first line of standard error, or "git error"
// when standard error is empty.
std::string failure_message(const GitOutput& output, Strip strip = Strip::Fatal);

// The nearest of `folder` and up to seven of its ancestors that holds an entry ".git".
std::optional<std::filesystem::path> find_repo(const std::filesystem::path& folder);

// find_repo for a page command: the root, or "no-repo".
Result<std::filesystem::path> require_repo(const std::filesystem::path& folder);

}  // namespace git
