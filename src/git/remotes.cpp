/*
 * Lists the configured remotes, measures the current branch against its upstream and runs the
 * exchanges with a remote. The public commands resolve the folder to a repository root first and
 * then run git through the runner. A sync holds that root's report lock, checks a named remote
 * against the configured list and turns the action into a fetch, pull or push; upstream pushes
 * first work out their exact target.
 */
#include "git/remotes.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "git/numbers.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace git_ops::remotes {
namespace {

Result<std::vector<std::string>> remote_list(const std::filesystem::path& repo) {
    std::string out = TRY(git::git(repo, {"remote"}));
    std::vector<std::string> names;
    for (std::string_view line : git::text::lines(out)) names.emplace_back(line);
    return names;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A network exchange: its failure is the line that says what went wrong, not git's header line.
Result<void> exchange(const std::filesystem::path& repo, const std::vector<std::string>& args) {
    auto output = TRY(git::spawn_git(repo, args, git::Transfer::Network));
    if (!output.success()) return fail(exchange_failure(output));
    return {};
}

// Pushes an exact commit to the exact branch the upstream names, so git's push.default setting has
// no say. A detached HEAD fails at symbolic-ref, before anything is pushed.
Result<void> upstream_push(const std::filesystem::path& repo, bool force, const std::optional<std::string>& remote) {
    std::string head = TRY(git::git(repo, {"symbolic-ref", "--quiet", "HEAD"}));
    std::string mapping = TRY(git::git(
        repo, {"for-each-ref", "--format=%(upstream:remotename)%00%(upstream:remoteref)%00%(upstream)%00%(objectname)",
               std::string(git::text::trim(head))}));
    // The separator needs its explicit length, since a string_view built from "\0" alone would be
    // empty. For main the four pieces could be origin, refs/heads/main, refs/remotes/origin/main
    // and the commit's hash; an unborn branch has no ref to print and fails the count.
    auto pieces = git::text::split(git::text::trim_end(mapping), std::string_view("\0", 1));
    if (pieces.size() != 4) return fail("Cannot resolve upstream mapping");
    std::string name(pieces[0]), remote_ref(pieces[1]), tracking(pieces[2]), commit(pieces[3]);

    auto names = TRY(remote_list(repo));
    // A branch that tracks another local branch has "." as its remote name, which is not in the
    // list and so stops here. "refs/heads/" alone is 11 characters and passes the length and
    // prefix tests, but check-ref-format rejects it.
    if (name.starts_with('-') || !contains(names, name) || remote_ref.size() < 11 ||
        !remote_ref.starts_with("refs/heads/") || !git::git(repo, {"check-ref-format", remote_ref}) ||
        tracking.empty() || commit.empty())
        return fail("No valid remote branch upstream");
    if (remote && *remote != name) return fail("Push must target the current upstream remote");

    std::string refspec = commit + ":" + remote_ref;
    if (!force) return exchange(repo, {"push", name, refspec});
    // The lease: the remote branch must still be where our remote-tracking ref says it is.
    std::string leased = TRY(git::git(repo, {"rev-parse", "--verify", tracking + "^{commit}"}));
    std::string lease = "--force-with-lease=" + remote_ref + ":" + std::string(git::text::trim(leased));
    return exchange(repo, {"push", lease, name, refspec});
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const RemoteStatus& s) {
    j = nlohmann::ordered_json::object();
    j["ahead"] = s.ahead;
    j["behind"] = s.behind;
    j["remote"] = json::or_null(s.remote);
    j["upstream"] = s.upstream;
}

std::string exchange_failure(const git::process::Output& output) {
    std::string err = utf8::lossy(output.err);
    auto lines = git::text::lines(err);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // The test for an updated ref reads the untrimmed line, because git's flag sits at index 1
        // behind a space and trimming would shift it.
        std::string_view trimmed = git::text::trim(line);
        // A ref git updated is no part of what went wrong: " * branch …", "   a1..b2  main -> …",
        // " + …", " - …", " t …", " = …"; a refused one (" ! …") is.
        bool updated = line.size() > 3 && line[0] == ' ' && line[2] == ' ' &&
                       std::string_view(" +-t*=").find(line[1]) != std::string_view::npos;
        if (trimmed.empty() || updated || trimmed.starts_with("To ") || trimmed.starts_with("From ")) continue;
        lines[i] = trimmed;
        return git::message_from(lines, i, git::Strip::Fatal);
    }
    return "git error";
}

Result<std::vector<std::string>> remotes(std::string root) {
    auto repo = TRY(git::require_repo(root));
    return remote_list(repo);
}

Result<RemoteStatus> remote_status(std::string root) {
    auto repo = TRY(git::require_repo(root));
    // A detached HEAD makes this fail, and the failure is not passed on: the result is the default
    // status, with zero counts and no remote.
    auto head = git::git(repo, {"symbolic-ref", "--quiet", "HEAD"});
    std::string ref(head ? git::text::trim(*head) : std::string_view{});
    if (ref.empty()) return RemoteStatus{};

    std::string upstream_remote = TRY(git::git(repo, {"for-each-ref", "--format=%(upstream:remotename)", ref}));
    std::string name(git::text::trim(upstream_remote));
    RemoteStatus status;
    if (!name.empty()) {
        // Three dots count both sides: left is what only HEAD has, right what only the upstream
        // has, so "2 3" means ahead 2, behind 3.
        std::string counts = TRY(git::git(repo, {"rev-list", "--left-right", "--count", "HEAD...@{upstream}"}));
        auto pieces = git::text::split_whitespace(counts);
        if (pieces.size() < 2) return fail("Missing upstream count");
        status.ahead = TRY(git::numbers::unsigned32(pieces[0]));
        status.behind = TRY(git::numbers::unsigned32(pieces[1]));
        status.remote = name;
        status.upstream = true;
        return status;
    }
    auto names = TRY(remote_list(repo));
    if (contains(names, "origin"))
        status.remote = "origin";
    else if (!names.empty())
        status.remote = names.front();
    // Without an upstream, ahead is every commit reachable from HEAD: 12 commits give ahead 12
    // with upstream false. On an unborn branch the count fails and ahead stays 0.
    if (auto reachable = git::git(repo, {"rev-list", "--count", "HEAD"}))
        status.ahead = TRY(git::numbers::unsigned32(git::text::trim(*reachable)));
    return status;
}

Result<void> sync(std::string root, std::string action, std::optional<std::string> remote) {
    auto repo = TRY(git::require_repo(root));
    // The lock is keyed by the root, so it comes after require_repo. It is held until the exchange
    // ends, so whoever else wants this repository's lock waits for the network too.
    std::lock_guard hold(git::REPORT_LOCK(repo));
    if (remote) {
        if (remote->starts_with('-')) return fail("Choose a configured remote");
        auto names = TRY(remote_list(repo));
        if (!contains(names, *remote)) return fail("Choose a configured remote");
    }
    if (action == "fetch") {
        if (remote) return exchange(repo, {"fetch", "--prune", *remote});
        return exchange(repo, {"fetch", "--all", "--prune"});
    }
    if (action == "pull" || action == "pull-rebase") {
        if (remote) return fail("Pull uses the current upstream");
        if (action == "pull") return exchange(repo, {"pull", "--ff-only"});
        // --no-autostash overrides a rebase.autoStash setting, so git refuses uncommitted changes
        // instead of stashing them.
        return exchange(repo, {"pull", "--rebase", "--no-autostash"});
    }
    if (action == "push") {
        if (remote) return exchange(repo, {"push", *remote, "HEAD"});
        return exchange(repo, {"push"});
    }
    if (action == "publish") return exchange(repo, {"push", "--set-upstream", remote.value_or("origin"), "HEAD"});
    if (action == "push-upstream") return upstream_push(repo, false, remote);
    if (action == "force-push") return upstream_push(repo, true, remote);
    return fail("Unknown sync action");
}

}  // namespace git_ops::remotes
