#include "git/runner.hpp"

#include <sys/stat.h>

#include <map>
#include <memory>

#include "git/config_guard.hpp"
#include "git/text.hpp"
#include "support/utf8.hpp"

namespace git {
namespace {

std::vector<std::string> full_arguments(const std::filesystem::path& repo, const std::vector<std::string>& args) {
    std::vector<std::string> full = {
        "-C", repo.string(), "-c", "core.fsmonitor=false", "-c", "log.showSignature=false"};
    std::vector<std::string> rest = config_guard::with_submodules_ignored(args);
    full.insert(full.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return full;
}

Result<GitOutput> start(const std::vector<std::string>& full, Transfer transfer) {
    static const std::vector<std::pair<std::string, std::string>> ENV = {
        {"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_LITERAL_PATHSPECS", "1"}, {"GIT_TERMINAL_PROMPT", "0"}};
    std::optional<std::chrono::milliseconds> stall;
    if (transfer == Transfer::Network) stall = NETWORK_STALL;
    auto output = process::run("git", full, ENV, stall);
    if (!output) return fail("git spawn failed: " + output.error());
    if (output->stalled) return fail(std::string(STALLED));
    return std::move(output).value();
}

}  // namespace

std::mutex& GIT_LOCK() {
    static std::mutex lock;
    return lock;
}

std::mutex& REPORT_LOCK(const std::filesystem::path& repo) {
    static std::mutex guard;
    static std::map<std::filesystem::path, std::unique_ptr<std::mutex>> locks;  // never pruned: one per repository
    std::lock_guard hold(guard);
    auto& slot = locks[repo];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

Result<GitOutput> spawn_git(const std::filesystem::path& repo, const std::vector<std::string>& args,
                            Transfer transfer) {
    std::unique_lock hold(GIT_LOCK());
    if (auto refusal = config_guard::check(repo, config_guard::reach_of(args))) return fail(*refusal);
    std::vector<std::string> full = full_arguments(repo, args);
    if (transfer == Transfer::Network) hold.unlock();
    return start(full, transfer);
}

std::string error_line(std::string_view line, Strip strip) {
    line = text::first_line(line);
    if (strip == Strip::Nothing) return std::string(line);
    while (line.starts_with("fatal: ")) line.remove_prefix(7);
    if (strip == Strip::FatalThenError)
        while (line.starts_with("error: ")) line.remove_prefix(7);
    return std::string(line);
}

std::string failure_message(const GitOutput& output, Strip strip) {
    if (output.err.empty()) return "git error";
    return error_line(utf8::lossy(output.err), strip);
}

Result<std::string> git(const std::filesystem::path& repo, const std::vector<std::string>& args) {
    GitOutput output = TRY(spawn_git(repo, args));
    if (!output.success()) return fail(failure_message(output));
    return utf8::lossy(output.out);
}

std::optional<std::filesystem::path> find_repo(const std::filesystem::path& folder) {
    std::filesystem::path current = folder;
    // A trailing separator would make the folder count twice.
    if (!current.has_filename() && current.has_relative_path()) current = current.parent_path();
    for (int level = 0; level < 8; ++level) {
        struct stat info;
        if (::stat((current / ".git").c_str(), &info) == 0) return current;
        std::filesystem::path parent = current.parent_path();
        if (parent == current || parent.empty()) break;
        current = std::move(parent);
    }
    return std::nullopt;
}

Result<std::filesystem::path> require_repo(const std::filesystem::path& folder) {
    auto root = find_repo(folder);
    if (!root) return fail("no-repo");
    return std::move(*root);
}

}  // namespace git
