// Staging, commits, discards, init and the branch name, through the dispatcher.

#include <sys/stat.h>

#include "git_fixture.hpp"

namespace git_mutations_test {

namespace {

using namespace git_testing;
using nlohmann::json;

// Runs staging, unstaging, commits, discards, init and the branch lookup against real repositories
// and compares each answer with the state that should remain. The requests that change a
// repository answer with a report: the changed files with git's two-letter codes, and an error
// that is null on success. Tests prepare their state by running git directly through must or run,
// then send requests through dispatch or call. Requests in one dispatch list act in order, so an
// expected report includes the effects of the requests before it.
class GitMutations : public GitFixture {
protected:
    // A git operation that fails still answers under `ok`, with its message in `error`; `err` is
    // left to answers that are no report. Rows compare in order: tracked changes sorted by path,
    // then untracked files. The first letter of a code is the index, the second the working tree,
    // so `M ` is staged and ` M` is not.
    static json report(std::vector<std::pair<std::string, std::string>> rows, json error = nullptr) {
        json files = json::array();
        for (auto& [path, code] : rows) files.push_back({{"path", path}, {"code", code}});
        return {{"ok", {{"files", files}, {"error", error}}}};
    }
    // Expects an empty file list beside the message, even where the repository has changes. A
    // commit that git or a hook turns down is different: it lists the files too.
    static json failed(const std::string& message) { return report({}, message); }
    // The report of a repository with an operation open.
    static json open(json report, const json& operation) {
        // The key exists only while an operation is open. Since whole objects are compared, a
        // plain report() also asserts that no operation is reported.
        report["ok"]["operation"] = operation;
        return report;
    }
    // git chooses how long the short form is, so the tests ask for it instead of cutting the hash
    // themselves. The last character dropped is the line feed of rev-parse.
    static std::string short_hash(const fs::path& repo, const std::string& rev) {
        std::string hash = must(repo, {"rev-parse", "--short", rev});
        return hash.substr(0, hash.size() - 1);
    }
};

TEST_F(GitMutations, StageAndUnstage) {
    fs::path repo = make_repo();
    commit_file(repo, "gone.txt", "x");
    commit_file(repo, "kept.txt", "x");
    fs::remove(repo / "gone.txt");
    write(repo / "kept.txt", "y");
    write(repo / "a*", "star");
    write(repo / "ab", "plain");
    std::string root = repo.string();
    auto answers = dispatch({
        {"git_stage", {{"root", root}, {"paths", {"a*"}}, {"all", false}}},
        {"git_stage", {{"root", root}, {"paths", {"ignored-by-all"}}, {"all", true}}},
        {"git_unstage", {{"root", root}, {"paths", {"ab", "kept.txt"}}, {"all", false}}},
        {"git_unstage", {{"root", root}, {"paths", json::array()}, {"all", true}}},
        {"git_stage", {{"root", root}, {"paths", {"no-such-file"}}, {"all", false}}},
        {"git_stage", {{"root", (tmp() / "home").string()}, {"paths", json::array()}, {"all", true}}},
    });
    EXPECT_EQ(answers[0], report({{"a*", "A "}, {"gone.txt", " D"}, {"kept.txt", " M"}, {"ab", "??"}}));
    // With `all` true the paths are not looked at: `ignored-by-all` does not exist, yet there is
    // no error, while `no-such-file` with `all` false fails.
    EXPECT_EQ(answers[1], report({{"a*", "A "}, {"ab", "A "}, {"gone.txt", "D "}, {"kept.txt", "M "}}));
    EXPECT_EQ(answers[2], report({{"a*", "A "}, {"gone.txt", "D "}, {"kept.txt", " M"}, {"ab", "??"}}));
    EXPECT_EQ(answers[3], report({{"gone.txt", " D"}, {"kept.txt", " M"}, {"a*", "??"}, {"ab", "??"}}));
    EXPECT_EQ(answers[4], failed("pathspec 'no-such-file' did not match any files"));
    EXPECT_EQ(answers[5], failed("no-repo"));
}

// A repository stopped on a conflict in a merge, a cherry-pick or a revert, with a file the user
// staged beside it: unstaging keeps the operation and the conflict, staging resolves it.
TEST_F(GitMutations, UnstageKeepsAnOperationInProgress) {
    struct Case {
        const char* name;
        std::vector<std::string> start;
        const char* head_file;
        const char* message;  // git's prepared message without its comment lines ("{}": the reverted commit)
    } cases[] = {
        {"merge", {"merge", "side"}, "MERGE_HEAD", "Merge branch 'side'"},
        {"cherry-pick", {"cherry-pick", "side"}, "CHERRY_PICK_HEAD", "side change"},
        {"revert",
         {"revert", "--no-edit", "HEAD~1"},
         "REVERT_HEAD",
         "Revert \"main change\"\n\nThis reverts commit {}."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path repo = make_repo(c.name);
        std::string root = repo.string();
        commit_file(repo, "a.txt", "base\n", "base");
        must(repo, {"switch", "-q", "-c", "side"});
        commit_file(repo, "a.txt", "side\n", "side change");
        must(repo, {"switch", "-q", "main"});
        commit_file(repo, "a.txt", "main\n", "main change");
        // This second change makes the revert conflict: undoing `main change` would turn `main`
        // into `base`, but the line now reads `main 2`. The merge and the cherry-pick conflict
        // because side changed the same line.
        commit_file(repo, "a.txt", "main 2\n", "main again");
        std::string reverted = must(repo, {"rev-parse", "HEAD~1"});
        // git exits with a failure when it stops on a conflict, and that stop is the state the
        // rest of the loop needs.
        EXPECT_FALSE(run(repo, c.start).success());
        std::string prepared = c.message;
        // Only the revert's text has the placeholder. The first 40 characters are the commit id
        // without the line feed that rev-parse adds.
        if (auto at = prepared.find("{}"); at != std::string::npos) prepared.replace(at, 2, reverted.substr(0, 40));
        const json operation = {{"kind", c.name}, {"head", short_hash(repo, c.head_file)}, {"message", prepared}};
        write(repo / "extra.txt", "x");
        must(repo, {"add", "extra.txt"});
        // `ls-files -u` lists the index stages of the conflicted file. A plain `git reset` would
        // drop them together with the operation's head file and MERGE_MSG, so all three are
        // compared after unstaging.
        const std::string conflict = must(repo, {"ls-files", "-u"});
        const std::string message = read(repo / ".git" / "MERGE_MSG");
        ASSERT_EQ(conflict.empty(), false);

        auto answers = dispatch({
            {"git_unstage", {{"root", root}, {"paths", json::array()}, {"all", true}}},
            {"git_unstage", {{"root", root}, {"paths", {"a.txt"}}, {"all", false}}},
        });
        EXPECT_EQ(answers[0], open(report({{"a.txt", "UU"}, {"extra.txt", "??"}}), operation));
        // Naming the conflicted file itself changes nothing either: it stays `UU` with its stages
        // intact.
        EXPECT_EQ(answers[1], open(report({{"a.txt", "UU"}, {"extra.txt", "??"}}), operation));
        EXPECT_EQ(must(repo, {"ls-files", "-u"}), conflict);
        EXPECT_TRUE(fs::exists(repo / ".git" / c.head_file));
        EXPECT_EQ(read(repo / ".git" / "MERGE_MSG"), message);

        // The conflict's box stages the resolution; the operation goes on to its own commit.
        write(repo / "a.txt", "resolved\n");
        EXPECT_EQ(call("git_stage", {{"root", root}, {"paths", {"a.txt"}}, {"all", false}}),
                  open(report({{"a.txt", "M "}, {"extra.txt", "??"}}), operation));
        EXPECT_EQ(must(repo, {"ls-files", "-u"}), "");
        EXPECT_TRUE(fs::exists(repo / ".git" / c.head_file));
        // The commit ends the operation, so this report must come without the `operation` key.
        EXPECT_EQ(call("git_commit", {{"root", root}, {"message", "resolved"}}), report({{"extra.txt", "??"}}));
        EXPECT_FALSE(fs::exists(repo / ".git" / c.head_file));
        if (std::string(c.name) == "merge") {
            // HEAD^2 resolves only for a commit with a second parent, which proves that a merge
            // was recorded and not an ordinary commit.
            EXPECT_EQ(must(repo, {"rev-parse", "-q", "--verify", "HEAD^2"}), must(repo, {"rev-parse", "side"}));
        }
    }
}

TEST_F(GitMutations, UnstageAllResetsEveryStagedEntry) {
    // Both sides of a staged rename, and a repository without any commit.
    fs::path repo = make_repo();
    commit_file(repo, "old.txt", "o");
    must(repo, {"mv", "old.txt", "new name.txt"});
    // Without a commit there is no HEAD to reset to, so unstaging has to take the entry out of the
    // index and leave the file on disk.
    fs::path fresh = make_repo("fresh");
    write(fresh / "first.txt", "f");
    must(fresh, {"add", "first.txt"});
    auto answers = dispatch({
        {"git_unstage", {{"root", repo.string()}, {"paths", json::array()}, {"all", true}}},
        {"git_unstage", {{"root", fresh.string()}, {"paths", json::array()}, {"all", true}}},
        {"git_unstage", {{"root", fresh.string()}, {"paths", json::array()}, {"all", false}}},
    });
    EXPECT_EQ(answers[0], report({{"old.txt", " D"}, {"new name.txt", "??"}}));
    EXPECT_EQ(answers[1], report({{"first.txt", "??"}}));
    // No paths and `all` false is not an error; the answer is the current status.
    EXPECT_EQ(answers[2], report({{"first.txt", "??"}}));
}

// A rename's row carries its new path; its box undoes both sides, and nothing else.
TEST_F(GitMutations, UnstagingARenameUndoesBothSides) {
    fs::path repo = make_repo();
    std::string root = repo.string();
    commit_file(repo, "a.txt", "a text long enough to be found again as a rename\n");
    commit_file(repo, "old name.txt", "another text long enough to be found again as a rename\n");
    commit_file(repo, "kept.txt", "k");
    must(repo, {"mv", "a.txt", "b.txt"});
    fs::create_directories(repo / "dir");
    must(repo, {"mv", "old name.txt", "dir/new name.txt"});
    write(repo / "kept.txt", "changed");
    must(repo, {"add", "kept.txt"});
    // Makes sure git pairs both renames. Otherwise b.txt would be a mere added file, and unstaging
    // it would say nothing about a.txt.
    ASSERT_EQ(must(repo, {"status", "--porcelain"}),
              "R  a.txt -> b.txt\nR  \"old name.txt\" -> \"dir/new name.txt\"\nM  kept.txt\n");

    auto answers = dispatch({
        {"git_unstage", {{"root", root}, {"paths", {"b.txt"}}, {"all", false}}},
        {"git_unstage", {{"root", root}, {"paths", {"dir/new name.txt"}}, {"all", false}}},
    });
    // The request names b.txt alone, yet a.txt returns to the index and shows as ` D`, missing
    // from disk. The other rename and kept.txt stay staged.
    EXPECT_EQ(answers[0], report({{"a.txt", " D"}, {"dir/new name.txt", "R "}, {"kept.txt", "M "}, {"b.txt", "??"}}));
    EXPECT_EQ(answers[1], report({{"a.txt", " D"},
                                  {"kept.txt", "M "},
                                  {"old name.txt", " D"},
                                  {"b.txt", "??"},
                                  {"dir/new name.txt", "??"}}));
    EXPECT_EQ(must(repo, {"diff", "--cached", "--name-only"}), "kept.txt\n");
}

TEST_F(GitMutations, CommitChecksAndModes) {
    fs::path repo = make_repo();
    std::string root = repo.string();
    write(repo / "a.txt", "a");
    json all_off = {{"amend", false}, {"signoff", false}, {"skipHooks", false}};
    // The order matters: the amend is refused because no commit exists yet, and the last request
    // makes the first one.
    auto answers = dispatch({
        {"git_commit", {{"root", root}, {"message", "  \n\t"}}},
        {"git_commit",
         {{"root", root}, {"message", "x"}, {"options", {{"amend", true}, {"signoff", false}, {"skipHooks", false}}}}},
        {"git_commit", {{"root", root}, {"message", "x"}, {"mode", "All"}}},
        {"git_commit", {{"root", root}, {"message", "x"}, {"options", {{"amend", false}}}}},
        {"git_commit",
         {{"root", root},
          {"message", "x"},
          {"options", {{"amend", false}, {"signoff", false}, {"skipHooks", false}, {"edit", true}}}}},
        {"git_commit", {{"root", root}, {"message", " first \n"}, {"mode", "all"}, {"options", all_off}}},
    });
    EXPECT_EQ(answers[0], failed("Empty commit message"));
    EXPECT_EQ(answers[1], failed("No commit to amend"));
    // Modes are case-sensitive: `All` is refused here, while `all` works in the last request.
    EXPECT_EQ(answers[2], failed("Unknown commit mode"));
    // Options given as an object must name the three fields and no others. A missing or unknown
    // one is an argument error under `err`, not a report.
    EXPECT_EQ(answers[3], (json{{"err", "invalid args `options` for command `git_commit`: missing field `signoff`"}}));
    EXPECT_EQ(answers[4]["err"].get<std::string>().find("unknown field `edit`") != std::string::npos, true)
        << answers[4];
    EXPECT_EQ(answers[5], report({}));
    // The leading blank survives, so the message reaches git untrimmed. One line feed belongs to
    // the message, the other is added by log.
    EXPECT_EQ(must(repo, {"log", "-1", "--format=%B"}), " first\n\n");  // git's own clean-up trims line ends
    EXPECT_EQ(must(repo, {"log", "-1", "--format=%(trailers)"}), "\n");

    // "tracked" commits changes of tracked files only; amend and sign-off as asked (array form).
    write(repo / "a.txt", "b");
    write(repo / "new.txt", "n");
    auto tracked =
        dispatch({{"git_commit",
                   {{"root", root}, {"message", "second"}, {"mode", "tracked"}, {"options", {true, true, false}}}}});
    EXPECT_EQ(tracked[0], report({{"new.txt", "??"}}));
    // The array stands for amend, signoff and skipHooks in that order. A count of 1 shows that the
    // amend replaced the first commit instead of adding one.
    EXPECT_EQ(must(repo, {"rev-list", "--count", "HEAD"}), "1\n");
    EXPECT_NE(must(repo, {"log", "-1", "--format=%B"}).find("Signed-off-by: Test User <test@example.com>"),
              std::string::npos);

    // Without a `mode` just the staged changes are committed, and the untracked new.txt is not
    // among them.
    auto nothing = dispatch({{"git_commit", {{"root", root}, {"message", "third"}}}});
    // Nothing staged: git explains on standard output only, so the message is "git error".
    EXPECT_EQ(nothing[0], report({{"new.txt", "??"}}, "git error"));
}

TEST_F(GitMutations, FailingHookIsTheAnswer) {
    fs::path repo = make_repo();
    std::string root = repo.string();
    write(repo / ".git" / "hooks" / "pre-commit",
          "#!/bin/sh\necho 'lint failed: trailing blanks' >&2\necho more >&2\nexit 1\n");
    ::chmod((repo / ".git" / "hooks" / "pre-commit").c_str(), 0755);
    write(repo / "a.txt", "a");
    must(repo, {"add", "a.txt"});
    auto answers = dispatch({
        {"git_commit", {{"root", root}, {"message", "blocked"}}},
        {"git_commit",
         {{"root", root},
          {"message", "skipped"},
          {"options", {{"amend", false}, {"signoff", false}, {"skipHooks", true}}}}},
    });
    EXPECT_EQ(answers[0], report({{"a.txt", "A "}}, "lint failed: trailing blanks\nmore"));  // the hook's words, whole
    // The hook is still in place and a.txt is still staged from before, so it is skipHooks that
    // lets this commit through.
    EXPECT_EQ(answers[1], report({}));
}

TEST_F(GitMutations, Discard) {
    fs::path repo = make_repo();
    std::string root = repo.string();
    commit_file(repo, "t.txt", "original");
    write(repo / "t.txt", "staged");
    must(repo, {"add", "t.txt"});
    // t.txt now differs in three places: `original` in HEAD, `staged` in the index, `and more` on
    // disk. Discarding must go back to HEAD, not to the index.
    write(repo / "t.txt", "and more");
    write(repo / "added.txt", "new");
    must(repo, {"add", "added.txt"});
    write(repo / "junk" / "a" / "b.txt", "x");
    auto answers = dispatch({
        {"git_discard", {{"root", root}, {"path", "t.txt"}, {"untracked", false}}},
        {"git_discard", {{"root", root}, {"path", "added.txt"}, {"untracked", false}}},
        {"git_discard", {{"root", root}, {"path", "junk/"}, {"untracked", true}}},
        {"git_discard", {{"root", root}, {"path", "never-existed"}, {"untracked", false}}},
    });
    EXPECT_EQ(answers[0], report({{"added.txt", "A "}, {"junk/a/b.txt", "??"}}));
    EXPECT_EQ(read(repo / "t.txt"), "original");
    EXPECT_EQ(answers[1], report({{"junk/a/b.txt", "??"}}));
    // HEAD has no version of added.txt to restore, so discarding it removes both the index entry
    // and the file.
    EXPECT_FALSE(fs::exists(repo / "added.txt"));
    EXPECT_EQ(answers[2], report({}));
    EXPECT_FALSE(fs::exists(repo / "junk"));
    EXPECT_EQ(answers[3]["ok"]["files"], json::array());
    EXPECT_TRUE(answers[3]["ok"]["error"].get<std::string>().starts_with("error: pathspec 'never-existed'"))
        << answers[3];
}

// A restore that is refused (here: a submodule's own configuration, which a restore can descend
// into) or fails is the answer; the file the user asked to have back is never deleted instead.
TEST_F(GitMutations, DiscardNeverDeletesWhatItWasAskedToRestore) {
    fs::path remote = make_remote();
    fs::path repo = clone(remote, "super");
    // Current git refuses the file transport for submodules by default, so it is allowed for this
    // one command.
    must(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", remote.string(), "sub"});
    must(repo, {"commit", "-q", "-m", "sub"});
    commit_file(repo, "t.txt", "original\n");
    write(repo / "t.txt", "mine\n");
    // The setting sits in the submodule's own config below .git/modules, not in that of the outer
    // repository, and still stops discards of files outside the submodule.
    must(repo / ".git" / "modules" / "sub", {"config", "core.sshCommand", "/bin/false"});
    write(repo / "added.txt", "new\n");
    must(repo, {"add", "added.txt"});

    // The key appears in lower case because git lists configuration keys that way.
    std::string refusal =
        "Quillmark does not run Git in this folder: its repository config sets `core.sshcommand`, which runs a "
        "command. Remove that setting, or use Git in a terminal if you trust this repository.";
    auto answers = dispatch({
        {"git_discard", {{"root", repo.string()}, {"path", "t.txt"}, {"untracked", false}}},
        {"git_discard", {{"root", repo.string()}, {"path", "added.txt"}, {"untracked", false}}},
    });
    EXPECT_EQ(answers[0], failed(refusal));
    EXPECT_EQ(answers[1], failed(refusal));
    EXPECT_EQ(read(repo / "t.txt"), "mine\n");
    // Discarding added.txt would normally delete it, as the Discard test shows, so a refusal has
    // to come before that step. The index check below shows that its entry was kept too.
    EXPECT_EQ(read(repo / "added.txt"), "new\n");
    EXPECT_EQ(must(repo, {"ls-files", "--", "t.txt", "added.txt"}), "added.txt\nt.txt\n");
}

TEST_F(GitMutations, InitAndBranch) {
    fs::path folder = tmp() / "fresh";
    fs::create_directories(folder);
    write(folder / "x.txt", "x");
    auto answers = dispatch({
        {"git_branch", {{"root", folder.string()}}},
        {"git_init", {{"root", folder.string()}}},
    });
    // git_branch answers with a bare name or `err`, never a report. It has to run before git_init,
    // which turns the same folder into a repository.
    EXPECT_EQ(answers[0], err("no-repo"));
    EXPECT_EQ(answers[1], report({{"x.txt", "??"}}));
    EXPECT_TRUE(fs::is_directory(folder / ".git"));

    fs::path repo = make_repo();
    commit_file(repo, "a", "1");
    commit_file(repo, "a", "2");
    auto on_branch = call("git_branch", {{"root", repo.string()}});
    must(repo, {"checkout", "-q", "HEAD~1"});
    auto detached = call("git_branch", {{"root", repo.string()}});
    EXPECT_EQ(on_branch, ok("main"));
    // With a detached HEAD there is no branch name, and the answer is the literal word `HEAD`.
    EXPECT_EQ(detached, ok("HEAD"));
}

}  // namespace

}  // namespace git_mutations_test
