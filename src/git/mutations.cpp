#include "git/mutations.hpp"

#include <mutex>

#include "git/runner.hpp"
#include "git/status.hpp"
#include "git/text.hpp"
#include "support/json.hpp"

namespace git::mutations {
namespace {

std::vector<std::string> with_paths(std::vector<std::string> args, std::vector<std::string>& paths) {
    args.push_back("--");
    args.insert(args.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
    return args;
}

// One git run on the repository of `root` under its report lock, answered with the fresh report or
// the run's message.
GitReport change(const std::string& root, const std::vector<std::string>& args) {
    auto repo = require_repo(root);
    if (!repo) return GitReport::failed(repo.error());
    std::lock_guard hold(REPORT_LOCK(*repo));
    auto ran = git(*repo, args);
    if (!ran) return GitReport::failed(ran.error());
    return status::report_after(root);
}

bool is_blank(std::string_view text) { return text::trim(text).empty(); }

}  // namespace

void from_json(const nlohmann::json& j, CommitOptions& options) {
    if (j.is_array()) {
        if (j.size() != 3)
            throw json::DecodeError("invalid length " + std::to_string(j.size()) +
                                    ", expected struct CommitOptions with 3 elements");
        options = {json::decode<bool>(j[0]), json::decode<bool>(j[1]), json::decode<bool>(j[2])};
        return;
    }
    json::expect_object(j, "CommitOptions");
    for (const auto& [key, value] : j.items())
        if (key != "amend" && key != "signoff" && key != "skipHooks")
            throw json::DecodeError("unknown field `" + key + "`, expected one of `amend`, `signoff`, `skipHooks`");
    options = {json::field<bool>(j, "amend"), json::field<bool>(j, "signoff"), json::field<bool>(j, "skipHooks")};
}

Result<GitReport> stage(std::string root, std::vector<std::string> paths, bool all) {
    return change(root, all ? std::vector<std::string>{"add", "-A"} : with_paths({"add"}, paths));
}

Result<GitReport> unstage(std::string root, std::vector<std::string> paths, bool all) {
    return change(root, all ? std::vector<std::string>{"reset", "-q"} : with_paths({"reset", "-q"}, paths));
}

Result<GitReport> commit(std::string root, std::string message, std::optional<std::string> mode,
                         std::optional<CommitOptions> options) {
    auto found = require_repo(root);
    if (!found) return GitReport::failed(found.error());
    const auto& repo = *found;
    std::lock_guard hold(REPORT_LOCK(repo));

    if (is_blank(message)) return GitReport::failed("Empty commit message");
    CommitOptions opts = options.value_or(CommitOptions{});
    if (opts.amend && !git(repo, {"rev-parse", "--verify", "HEAD"})) return GitReport::failed("No commit to amend");

    std::string resolved = mode.value_or("staged");
    if (resolved == "all") {
        if (auto added = git(repo, {"add", "-A"}); !added) {
            GitReport report = status::report_after(root);
            report.error = added.error();
            return report;
        }
    } else if (resolved != "tracked" && resolved != "staged") {
        return GitReport::failed("Unknown commit mode");
    }

    std::vector<std::string> args = {"commit", "-q", "-m", message};
    if (resolved == "tracked") args.push_back("-a");
    if (opts.amend) args.push_back("--amend");
    if (opts.signoff) args.push_back("--signoff");
    if (opts.skip_hooks) args.push_back("--no-verify");
    auto committed = git(repo, args);
    GitReport report = status::report_after(root);
    if (!committed) report.error = committed.error();
    return report;
}

Result<GitReport> discard(std::string root, std::string path, bool untracked) {
    auto found = require_repo(root);
    if (!found) return GitReport::failed(found.error());
    const auto& repo = *found;
    std::lock_guard hold(REPORT_LOCK(repo));
    if (untracked) {
        if (auto cleaned = git(repo, {"clean", "-fdq", "--", path}); !cleaned)
            return GitReport::failed(cleaned.error());
        return status::report_after(root);
    }
    // A restore that the guard refused, or that git could not carry out, is the answer: deleting
    // instead would lose the very file the user asked to have back.
    auto restored = spawn_git(repo, {"restore", "--source=HEAD", "--staged", "--worktree", "--", path});
    if (!restored) return GitReport::failed(restored.error());
    if (!restored->success()) {
        // Only a file the newest commit lacks (newly added) has nothing to go back to: it goes from
        // the index and the disk.
        auto in_head = spawn_git(repo, {"cat-file", "-e", "HEAD:" + path});
        if (!in_head) return GitReport::failed(in_head.error());
        if (in_head->success() || !git(repo, {"rm", "-rfq", "--", path}))
            return GitReport::failed(failure_message(*restored));
    }
    return status::report_after(root);
}

Result<GitReport> init(std::string root) {
    std::lock_guard hold(REPORT_LOCK(root));
    if (auto made = git(root, {"init", "-q"}); !made) return GitReport::failed(made.error());
    return status::report_after(root);
}

Result<std::string> branch(std::string root) {
    auto repo = TRY(require_repo(root));
    std::string name = TRY(git(repo, {"rev-parse", "--abbrev-ref", "HEAD"}));
    return std::string(text::trim(name));
}

}  // namespace git::mutations
