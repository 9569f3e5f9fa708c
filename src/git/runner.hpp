#pragma once
// The one way the system runs git. Every run takes GIT_LOCK (one git child at a time in the whole
// process), passes the repository configuration guard, and starts git with fixed leading options
// and environment. Commands that change the working tree hold REPORT_LOCK around the change and the
// status report that follows it.
//
// Lock order, outer to inner: REPORT_LOCK (commands), GIT_LOCK (spawn_git), the guard's cache lock.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/process.hpp"
#include "git/report.hpp"
#include "support/result.hpp"

namespace git {

std::mutex& GIT_LOCK();
std::mutex& REPORT_LOCK();

using GitOutput = process::Output;

// Runs git in `repo` after the guard; the error is the guard's refusal or "git spawn failed: …".
Result<GitOutput> spawn_git(const std::filesystem::path& repo, const std::vector<std::string>& args);

// git's standard output as text (invalid UTF-8 replaced), or the one-line message of a failed run.
Result<std::string> git(const std::filesystem::path& repo, const std::vector<std::string>& args);

// The one-line message of a failed run: the first line of standard error with every leading
// "fatal: " removed, or "git error" when standard error is empty.
std::string failure_message(const GitOutput& output);

// The nearest of `folder` and up to seven of its ancestors that holds an entry ".git".
std::optional<std::filesystem::path> find_repo(const std::filesystem::path& folder);

// (repository root or none, the status report of the folder).
std::pair<std::optional<std::filesystem::path>, GitReport> full_report(const std::filesystem::path& folder);

}  // namespace git
