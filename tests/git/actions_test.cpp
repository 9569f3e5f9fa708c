// Branches, history actions and the pending-operation banner.

#include "git_fixture.hpp"

namespace git_actions_test {

namespace {

using namespace git_testing;
using nlohmann::json;

// Drives the branch, history and pending-operation commands against real repositories in a
// temporary folder, then looks at those repositories with plain git. Commands go in as a batch
// through dispatch or singly through call, and each JSON answer is compared with ok or err.
// Answers are matched to requests by position, and later requests in a batch rely on the state
// left by earlier ones, so inserting or moving a request shifts the indexes and can change the
// results.
class GitActions : public GitFixture {
protected:
    static std::string head(const fs::path& repo, const std::string& rev = "HEAD") {
        std::string id = must(repo, {"rev-parse", rev});
        // rev-parse ends its output with a newline; without dropping it the id could not be passed
        // as a hash or compared with one.
        id.pop_back();
        return id;
    }
};

TEST_F(GitActions, BranchesAndSwitch) {
    fs::path remote = make_remote();
    fs::path other = clone(remote, "other");
    // The branch is pushed from a second clone before "work" is cloned, so "work" knows it only as
    // origin/feature and has no local branch of that name.
    must(other, {"switch", "-q", "-c", "feature"});
    commit_file(other, "f", "1");
    must(other, {"push", "-q", "origin", "feature"});
    fs::path repo = clone(remote, "work");
    must(repo, {"branch", "local-only"});
    std::string root = repo.string();

    // The three successful switches move the same repository in turn, ending on the new branch
    // that is checked below.
    auto answers = dispatch({
        {"git_branches", {{"root", root}}},
        {"git_switch", {{"root", root}, {"branch", ""}, {"create", false}}},
        {"git_switch", {{"root", root}, {"branch", "-f"}, {"create", true}}},
        {"git_switch", {{"root", root}, {"branch", "a..b"}, {"create", false}}},
        {"git_switch", {{"root", root}, {"branch", "main"}, {"create", true}}},
        {"git_switch", {{"root", root}, {"branch", "origin/feature"}, {"create", false}}},
        {"git_switch", {{"root", root}, {"branch", "local-only"}, {"create", false}}},
        {"git_switch", {{"root", root}, {"branch", "nowhere"}, {"create", false}}},
        {"git_switch", {{"root", root}, {"branch", "brand-new"}, {"create", true}}},
        {"git_branches", {{"root", (tmp() / "home").string()}}},
    });
    // Local names come first, then remote ones, and the origin/HEAD pointer a clone normally sets
    // is not expected in the list.
    EXPECT_EQ(answers[0], ok(json{"local-only", "main", "origin/feature", "origin/main"}));
    EXPECT_EQ(answers[1], err("Invalid branch name"));
    EXPECT_EQ(answers[2], err("Invalid branch name"));
    EXPECT_EQ(answers[3], err("'a..b' is not a valid branch name"));
    EXPECT_EQ(answers[4], err("a branch named 'main' already exists"));
    EXPECT_EQ(answers[5], ok(nullptr));
    // Switching to a remote name must create the local branch "feature" and set its upstream, not
    // detach HEAD at the remote commit.
    EXPECT_EQ(must(repo, {"rev-parse", "--abbrev-ref", "feature@{upstream}"}), "origin/feature\n");
    EXPECT_EQ(answers[6], ok(nullptr));
    EXPECT_TRUE(answers[7]["err"].get<std::string>().starts_with("invalid reference: nowhere")) << answers[7];
    EXPECT_EQ(answers[8], ok(nullptr));
    EXPECT_EQ(must(repo, {"branch", "--show-current"}), "brand-new\n");
    EXPECT_EQ(answers[9], err("no-repo"));

    fs::path lonely = make_repo("lonely");
    commit_file(lonely, "a", "1");
    EXPECT_EQ(call("git_branches", {{"root", lonely.string()}}), ok(json{"main"}));
}

TEST_F(GitActions, HistoryActionChecks) {
    fs::path repo = make_repo();
    commit_file(repo, "a", "1");
    std::string root = repo.string();
    std::string id = head(repo);
    // One untracked file is enough to make the tree count as changed, which is why the valid
    // revert below is refused.
    write(repo / "untracked", "x");
    // The hashes fail in turn for being too short (3 characters), not hexadecimal, too long (65)
    // and absent. The request with both a bad action and a bad hash shows that the action is
    // checked first.
    auto answers = dispatch({
        {"git_commit_action", {{"root", root}, {"action", "revert"}, {"hash", "abc"}}},
        {"git_commit_action", {{"root", root}, {"action", "revert"}, {"hash", "abcg"}}},
        {"git_commit_action", {{"root", root}, {"action", "revert"}, {"hash", std::string(65, '1')}}},
        {"git_commit_action", {{"root", root}, {"action", "revert"}}},
        {"git_commit_action", {{"root", root}, {"action", "Revert"}, {"hash", "zz"}}},
        {"git_commit_action", {{"root", root}, {"action", "revert"}, {"hash", id}}},
        {"git_commit_action", {{"root", root}, {"action", "cherry-pick-abort"}}},
        {"git_pending_operation", {{"root", root}}},
        {"git_pending_operation", {{"root", (tmp() / "home").string()}}},
    });
    EXPECT_EQ(answers[0], err("Invalid commit hash"));
    EXPECT_EQ(answers[1], err("Invalid commit hash"));
    EXPECT_EQ(answers[2], err("Invalid commit hash"));
    EXPECT_EQ(answers[3], err("Invalid commit hash"));
    EXPECT_EQ(answers[4], err("Unknown history action"));
    EXPECT_EQ(answers[5], err("Commit or stash your changes before changing history."));
    // No cherry-pick is under way, so the abort must fail; the wording is left open.
    EXPECT_EQ(answers[6]["err"].is_string(), true) << answers[6];
    EXPECT_EQ(answers[7], ok(nullptr));
    EXPECT_EQ(answers[8], err("no-repo"));
}

TEST_F(GitActions, ConflictedCherryPickAndRevert) {
    fs::path repo = make_repo();
    // Both branches rewrite this same single line, so applying one change on top of the other has
    // to conflict.
    commit_file(repo, "f.txt", "base\n", "base");
    must(repo, {"switch", "-q", "-c", "side"});
    commit_file(repo, "f.txt", "side\n", "side change");
    std::string side = head(repo);
    must(repo, {"switch", "-q", "main"});
    commit_file(repo, "f.txt", "main\n", "main change");
    std::string root = repo.string();

    // The batch walks through one whole life of a conflict: the pick stops, the banner names it,
    // the abort clears it, and the banner is empty again. A seven-character hash is enough to name
    // the commit.
    auto picked = dispatch({
        {"git_commit_action", {{"root", root}, {"action", "cherry-pick"}, {"hash", side.substr(0, 7)}}},
        {"git_pending_operation", {{"root", root}}},
        {"git_commit_action", {{"root", root}, {"action", "cherry-pick-abort"}}},
        {"git_pending_operation", {{"root", root}}},
    });
    EXPECT_TRUE(picked[0]["err"].get<std::string>().starts_with("error: could not apply")) << picked[0];
    EXPECT_EQ(picked[1], ok("cherry-pick"));
    EXPECT_EQ(picked[2], ok(nullptr));
    EXPECT_EQ(picked[3], ok(nullptr));
    EXPECT_EQ(read(repo / "f.txt"), "main\n");

    // A revert that stops on a conflict, resolved and continued without an editor.
    commit_file(repo, "f.txt", "later\n", "later change");
    // HEAD~1 is "main change", whose line the newer commit has since replaced, so reverting it
    // cannot apply cleanly.
    std::string main_change = head(repo, "HEAD~1");
    auto reverted = dispatch({
        {"git_commit_action", {{"root", root}, {"action", "revert"}, {"hash", main_change}}},
        {"git_pending_operation", {{"root", root}}},
    });
    EXPECT_TRUE(reverted[0]["err"].get<std::string>().starts_with("error: could not revert")) << reverted[0];
    EXPECT_EQ(reverted[1], ok("revert"));
    // The resolved text differs from the "later" held by HEAD, so the continued revert has
    // something to commit.
    write(repo / "f.txt", "resolved\n");
    must(repo, {"add", "f.txt"});
    auto continued = dispatch({
        {"git_commit_action", {{"root", root}, {"action", "revert-continue"}}},
        {"git_pending_operation", {{"root", root}}},
    });
    EXPECT_EQ(continued[0], ok(nullptr));
    EXPECT_EQ(continued[1], ok(nullptr));
    EXPECT_TRUE(must(repo, {"log", "-1", "--format=%s"}).starts_with("Revert \"main change\""));
}

// The commits a switch away from a detached HEAD would leave to the reflog alone.
TEST_F(GitActions, DetachedCommitsNoBranchHolds) {
    fs::path repo = make_repo();
    commit_file(repo, "a", "1", "first");
    commit_file(repo, "a", "2", "second");
    std::string root = repo.string();
    auto detached = [&] { return call("git_detached_commits", {{"root", root}}); };
    // Nothing to report is still a full object with an empty list and a zero total, not null.
    json none = {{"commits", json::array()}, {"total", 0}};
    EXPECT_EQ(detached(), ok(none));  // on a branch

    must(repo, {"checkout", "-q", "--detach", "HEAD~1"});
    EXPECT_EQ(detached(), ok(none));  // main holds HEAD
    commit_file(repo, "b", "1", "tried here");
    commit_file(repo, "b", "2", "and here");
    // The seven characters match the abbreviation expected from the command in a repository this
    // small.
    auto short_id = [&](const std::string& rev) { return head(repo, rev).substr(0, 7); };
    json both = {{"hash", short_id("HEAD")}, {"subject", "and here"}};
    json older = {{"hash", short_id("HEAD~1")}, {"subject", "tried here"}};
    // Newest commit first; the commit under them is left out because main holds it.
    EXPECT_EQ(detached(), ok(json{{"commits", json::array({both, older})}, {"total", 2}}));
    must(repo, {"tag", "kept", "HEAD~1"});  // a tag holds a commit as a branch does
    EXPECT_EQ(detached(), ok(json{{"commits", json::array({both})}, {"total", 1}}));

    // Eleven new commits plus the untagged "and here" give a total of 12, while the list stops at
    // the 10 newest. The total therefore counts past the cap.
    for (int i = 0; i < 11; ++i) commit_file(repo, "b", std::to_string(i), "more " + std::to_string(i));
    auto many = detached();
    EXPECT_EQ(many["ok"]["total"], 12);
    ASSERT_EQ(many["ok"]["commits"].size(), 10u);
    EXPECT_EQ(many["ok"]["commits"][0]["subject"], "more 10");
    EXPECT_EQ(call("git_detached_commits", {{"root", (tmp() / "home").string()}}), err("no-repo"));
}

}  // namespace

}  // namespace git_actions_test
