#include "git/runner.hpp"

#include <sys/stat.h>

#include "git/config_guard.hpp"
#include "git/status.hpp"
#include "git/text.hpp"

namespace git {

std::mutex& GIT_LOCK() {
    static std::mutex lock;
    return lock;
}

std::mutex& REPORT_LOCK() {
    static std::mutex lock;
    return lock;
}

Result<GitOutput> spawn_git(const std::filesystem::path& repo, const std::vector<std::string>& args) {
    std::lock_guard hold(GIT_LOCK());
    if (auto refusal = config_guard::check(repo)) return fail(*refusal);
    std::vector<std::string> full = {"-C", repo.string(), "-c", "core.fsmonitor=false", "-c", "log.showSignature=false"};
    std::vector<std::string> rest = config_guard::with_submodules_ignored(args);
    full.insert(full.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    static const std::vector<std::pair<std::string, std::string>> ENV = {
        {"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_LITERAL_PATHSPECS", "1"}, {"GIT_TERMINAL_PROMPT", "0"}};
    auto output = process::run("git", full, ENV);
    if (!output) return fail("git spawn failed: " + output.error());
    return std::move(output).value();
}

std::string failure_message(const GitOutput& output) {
    if (output.err.empty()) return "git error";
    std::string line(text::first_line(text::lossy_utf8(output.err)));
    std::string_view rest = line;
    while (rest.starts_with("fatal: ")) rest.remove_prefix(7);
    return std::string(rest);
}

Result<std::string> git(const std::filesystem::path& repo, const std::vector<std::string>& args) {
    GitOutput output = TRY(spawn_git(repo, args));
    if (!output.success()) return fail(failure_message(output));
    return text::lossy_utf8(output.out);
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

std::pair<std::optional<std::filesystem::path>, GitReport> full_report(const std::filesystem::path& folder) {
    auto root = find_repo(folder);
    if (!root) return {std::nullopt, GitReport::failed("no-repo")};
    auto files = status::status_of(*root);
    if (!files) return {std::nullopt, GitReport::failed(files.error())};
    return {std::move(root), GitReport{std::move(files).value(), std::nullopt}};
}

}  // namespace git
