/*
 * Turns requests on a repository into git commands and keeps no state of its own between calls.
 * Switching branches and applying commits hold the repository's REPORT_LOCK across their checks
 * and the final command, so the two cannot interleave; the queries take no lock here. A stopped
 * revert or cherry-pick is recognised from the files git leaves behind, not from memory.
 */
#include "git/actions.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "git/numbers.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"

namespace git_actions {
namespace {

Result<void> run(const std::filesystem::path& repo, const std::vector<std::string>& args) {
    TRY(git::git(repo, args));
    return {};
}

// Git is asked for the location because a linked worktree keeps such files elsewhere. A relative
// answer is joined to the repository, and a failed stat counts as absent, whatever its cause.
Result<bool> git_path_exists(const std::filesystem::path& repo, const std::string& name) {
    std::string out = TRY(git::git(repo, {"rev-parse", "--git-path", name}));
    std::filesystem::path path(std::string(git::text::trim(out)));
    if (!path.is_absolute()) path = repo / path;
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

Result<std::vector<std::string>> branches(std::string root) {
    auto repo = TRY(git::require_repo(root));
    // An ordinary ref has no symref, so "main " yields "main"; a remote's symbolic HEAD prints its
    // target after the space and is dropped.
    std::string out =
        TRY(git::git(repo, {"for-each-ref", "--format=%(refname:short) %(symref)", "refs/heads", "refs/remotes"}));
    std::vector<std::string> names;
    for (std::string_view line : git::text::lines(out))
        if (line.ends_with(' ')) names.emplace_back(line.substr(0, line.size() - 1));  // symbolic refs end otherwise
    return names;
}

Result<void> switch_branch(std::string root, std::string branch, bool create) {
    auto repo = TRY(git::require_repo(root));
    std::lock_guard hold(git::REPORT_LOCK(repo));
    // Git would read a name with a leading dash as an option.
    if (branch.empty() || branch.starts_with('-')) return fail("Invalid branch name");
    TRY(git::git(repo, {"check-ref-format", "--branch", branch}));
    if (create) return run(repo, {"switch", "-c", branch});
    // A local branch wins. "origin/topic" found under refs/remotes creates a local "topic" that
    // tracks it; a bare "topic" matching neither lookup is left to git, which may find it on a
    // remote or report the error.
    if (git::git(repo, {"show-ref", "--verify", "refs/heads/" + branch})) return run(repo, {"switch", branch});
    if (git::git(repo, {"show-ref", "--verify", "refs/remotes/" + branch}))
        return run(repo, {"switch", "--track", branch});
    return run(repo, {"switch", branch});
}

// Takes no lock itself; commit_action_command holds it around the call. Continue and abort ignore
// the hash.
Result<void> commit_action(const std::filesystem::path& repo, std::string_view action,
                           const std::optional<std::string>& hash) {
    // With the program "true" as editor, git accepts the prepared message instead of waiting for
    // an edit.
    if (action == "revert-continue") return run(repo, {"-c", "core.editor=true", "revert", "--continue"});
    if (action == "cherry-pick-continue") return run(repo, {"-c", "core.editor=true", "cherry-pick", "--continue"});
    if (action == "revert-abort") return run(repo, {"revert", "--abort"});
    if (action == "cherry-pick-abort") return run(repo, {"cherry-pick", "--abort"});
    if (action != "revert" && action != "cherry-pick") return fail("Unknown history action");

    if (!hash || hash->size() < 4 || hash->size() > 64 || !git::text::is_hex(*hash)) return fail("Invalid commit hash");
    std::string changes = TRY(git::git(repo, {"status", "--porcelain"}));
    if (!changes.empty()) return fail("Commit or stash your changes before changing history.");
    // Peeling to a commit refuses the id of a tree or blob before history is touched.
    TRY(git::git(repo, {"rev-parse", "--verify", *hash + "^{commit}"}));
    if (action == "revert") return run(repo, {"revert", "--no-edit", *hash});
    return run(repo, {"cherry-pick", *hash});
}

Result<void> commit_action_command(std::string root, std::string action, std::optional<std::string> hash) {
    auto repo = TRY(git::require_repo(root));
    std::lock_guard hold(git::REPORT_LOCK(repo));
    return commit_action(repo, action, hash);
}

Result<nlohmann::json> pending_operation(std::string root) {
    auto repo = TRY(git::require_repo(root));
    if (TRY(git_path_exists(repo, "CHERRY_PICK_HEAD"))) return nlohmann::json("cherry-pick");
    if (TRY(git_path_exists(repo, "REVERT_HEAD"))) return nlohmann::json("revert");
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> detached_commits(std::string root) {
    auto repo = TRY(git::require_repo(root));
    nlohmann::json answer = {{"commits", nlohmann::json::array()}, {"total", 0}};
    // "symbolic-ref" fails quietly (status 1) exactly when HEAD is detached.
    auto head = TRY(git::spawn_git(repo, {"symbolic-ref", "--quiet", "HEAD"}));
    if (head.success()) return answer;
    // A signal, another status or any error text is a real failure, not a detached HEAD.
    if (!WIFEXITED(head.status) || WEXITSTATUS(head.status) != 1 || !head.err.empty())
        return fail(git::failure_message(head));

    // Both commands share this selection: with 14 such commits, total is 14 while the list stops
    // at 10.
    const std::vector<std::string> unheld = {"HEAD", "--not", "--branches", "--remotes", "--tags"};
    std::vector<std::string> count = {"rev-list", "--count"};
    count.insert(count.end(), unheld.begin(), unheld.end());
    std::string counted = TRY(git::git(repo, count));
    std::uint32_t total = TRY(git::numbers::unsigned32(git::text::trim(counted)));
    answer["total"] = total;
    if (total == 0) return answer;

    std::vector<std::string> log = {"log", "-n" + std::to_string(DETACHED_NAMED), "--format=%h%x1f%s"};
    log.insert(log.end(), unheld.begin(), unheld.end());
    std::string listed = TRY(git::git(repo, log));
    for (std::string_view line : git::text::lines(listed)) {
        // The hash cannot contain this separator, so the first one is the boundary.
        std::size_t split = line.find('\x1f');
        if (split == std::string_view::npos) continue;
        answer["commits"].push_back({{"hash", line.substr(0, split)}, {"subject", line.substr(split + 1)}});
    }
    return answer;
}

}  // namespace git_actions
