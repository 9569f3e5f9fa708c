#include "git/mutations.hpp"

#include <algorithm>
#include <cstdint>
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

// The staged entries under `paths` (everywhere without paths), both sides of a rename, as git
// names them. Conflicted paths are left out: resetting one drops git's record of the conflict.
// Submodules count by their recorded commit only, which needs no look inside them.
Result<std::vector<std::string>> staged_paths(const std::filesystem::path& repo, std::vector<std::string> paths) {
    std::vector<std::string> args = {
        "diff", "--cached", "--name-only", "-z", "--no-renames", "--diff-filter=u", "--ignore-submodules=dirty"};
    if (!paths.empty()) args = with_paths(std::move(args), paths);
    GitOutput listed = TRY(spawn_git(repo, args));
    if (!listed.success()) return fail(failure_message(listed));
    std::vector<std::string> staged;
    for (std::string_view name : text::split(listed.out, std::string_view("\0", 1)))
        if (!name.empty()) staged.emplace_back(name);
    return staged;
}

// The earlier paths of the staged renames among `paths`. A rename's row carries its new path;
// unstaging that alone would leave the old path's deletion staged, a change the user never made
// as such. The pairs are the ones status shows, so a rename git does not detect stays two rows.
Result<std::vector<std::string>> rename_sources(const std::filesystem::path& repo,
                                                const std::vector<std::string>& paths) {
    GitOutput listed = TRY(spawn_git(repo, {"status", "--porcelain=v1", "-z", "--untracked-files=no"}));
    if (!listed.success()) return fail(failure_message(listed));
    std::vector<std::string> sources;
    for (const GitFile& file : status::parse_porcelain(listed.out, SIZE_MAX))
        if (file.code[0] == 'R' && !file.source.empty() &&
            std::find(paths.begin(), paths.end(), file.path) != paths.end())
            sources.push_back(file.source);
    return sources;
}

// Resets the index entries of `paths` to the newest commit, in runs whose arguments stay well
// inside the system's limit. A reset with paths keeps an operation in progress (merge,
// cherry-pick, revert) and its prepared message; a bare "reset" would end it.
Result<void> reset_paths(const std::filesystem::path& repo, const std::vector<std::string>& paths) {
    constexpr std::size_t BATCH_BYTES = 64 * 1024;
    std::size_t next = 0;
    while (next < paths.size()) {
        std::vector<std::string> args = {"reset", "-q", "--"};
        std::size_t bytes = 0;
        while (next < paths.size() && (args.size() == 3 || bytes + paths[next].size() < BATCH_BYTES)) {
            bytes += paths[next].size() + 1;
            args.push_back(paths[next++]);
        }
        TRY(git(repo, args));
    }
    return {};
}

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
    auto repo = require_repo(root);
    if (!repo) return GitReport::failed(repo.error());
    std::lock_guard hold(REPORT_LOCK(*repo));
    // No path named and not all: nothing to unstage ("reset" without paths would reset everything).
    if (!all && paths.empty()) return status::report_after(root);
    if (!all) {
        auto sources = rename_sources(*repo, paths);
        if (!sources) return GitReport::failed(sources.error());
        paths.insert(paths.end(), sources->begin(), sources->end());
    }
    auto staged = staged_paths(*repo, all ? std::vector<std::string>{} : std::move(paths));
    if (!staged) return GitReport::failed(staged.error());
    if (auto reset = reset_paths(*repo, *staged); !reset) return GitReport::failed(reset.error());
    return status::report_after(root);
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
    auto name = git(repo, {"rev-parse", "--abbrev-ref", "HEAD"});
    if (!name) {
        // A branch without commits yet has no HEAD to resolve, but its name is known.
        auto unborn = git(repo, {"symbolic-ref", "--quiet", "--short", "HEAD"});
        if (!unborn) return fail(name.error());
        name = std::move(unborn);
    }
    return std::string(text::trim(*name));
}

}  // namespace git::mutations
