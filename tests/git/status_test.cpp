// The working-tree status report: git's porcelain rows, the 500-row cut and "no-repo".

#include <unistd.h>

#include "git/status.hpp"
#include "git_fixture.hpp"

namespace git_status_test {

namespace {

using namespace git_testing;
using nlohmann::json;

// Checks the working-tree status from git's raw text up to the JSON that the commands answer. Two
// tests hand text straight to the parsing functions; the others build a folder or repository on
// disk and ask through status_command or the dispatcher. A failure of git_status travels inside
// the report, as an error beside an empty list of files, so a caller has to read that field even
// when the answer is "ok".
class GitStatus : public GitFixture {};

TEST_F(GitStatus, ParsesPorcelainRows) {
    using namespace std::string_literals;
    // The "s" suffix keeps the text whole, where a plain literal would end at the first NUL. A
    // rename is followed by its old path as a field of its own, so "old" is used up and gives no
    // row. The empty field and "ab", too short for a code and a path, are skipped. The last record
    // counts although it has neither a closing NUL nor an old path.
    auto files = git::status::parse_porcelain("?? a b\0 M x\0R  new\0old\0\0ab\0MM y\0C  last"s);
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ((std::pair{files[0].code, files[0].path}), (std::pair<std::string, std::string>{"??", "a b"}));
    EXPECT_EQ((std::pair{files[1].code, files[1].path}), (std::pair<std::string, std::string>{" M", "x"}));
    EXPECT_EQ((std::pair{files[2].code, files[2].path}), (std::pair<std::string, std::string>{"R ", "new"}));
    EXPECT_EQ((std::pair{files[3].code, files[3].path}), (std::pair<std::string, std::string>{"MM", "y"}));
    EXPECT_EQ((std::pair{files[4].code, files[4].path}), (std::pair<std::string, std::string>{"C ", "last"}));
}

TEST_F(GitStatus, ReportsThroughTheDispatcher) {
    fs::path repo = make_repo();
    fs::path empty = tmp() / "outside";
    fs::create_directories(empty);
    auto clean_answers =
        dispatch({{"git_status", {{"root", empty.string()}}}, {"git_status", {{"root", repo.string()}}}});
    EXPECT_EQ(clean_answers[0], ok(json{{"files", json::array()}, {"error", "no-repo"}}));
    EXPECT_EQ(clean_answers[1], ok(json{{"files", json::array()}, {"error", nullptr}}));

    commit_file(repo, "tracked.txt", "one\n");
    commit_file(repo, "moved.txt", "content that is long enough to be a rename\n");
    write(repo / "tracked.txt", "two\n");
    must(repo, {"add", "tracked.txt"});
    // "two" is staged and "three" is not, so the file differs both between HEAD and index and
    // between index and folder: "MM".
    write(repo / "tracked.txt", "three\n");
    must(repo, {"mv", "moved.txt", "renamed.txt"});
    write(repo / "with blank.txt", "x");
    // The line feed, quotes and accented letter must arrive as they are, with no quoting or
    // escapes by git.
    write(repo / "line\nfeed \"q\" é.txt", "x");
    fs::create_directories(repo / "sub");
    write(repo / "sub" / "deep.txt", "x");

    // Asked from a subfolder, the report still covers the whole repository, with paths counted
    // from its root: "sub/deep.txt", not "deep.txt".
    auto answer = call("git_status", {{"root", (repo / "sub").string()}});
    // Tracked changes come first and untracked files after them, each group sorted by path. The
    // comparison is exact, so an "operation" key would fail it too.
    json expected = {{"files",
                      {{{"path", "renamed.txt"}, {"code", "R "}},
                       {{"path", "tracked.txt"}, {"code", "MM"}},
                       {{"path", "line\nfeed \"q\" é.txt"}, {"code", "??"}},
                       {{"path", "sub/deep.txt"}, {"code", "??"}},
                       {{"path", "with blank.txt"}, {"code", "??"}}}},
                     {"error", nullptr}};
    EXPECT_EQ(answer, ok(expected));
}

TEST_F(GitStatus, KeepsTheFirst500Rows) {
    fs::path repo = make_repo();
    // Counting from 1000 gives all names four digits, so sorting by name is sorting by number. Of
    // f1000 to f1500, the cut drops just f1500. The folder is untracked as a whole, yet its files
    // must be listed one by one and not as "new/".
    for (int i = 0; i < 501; ++i) write(repo / "new" / ("f" + std::to_string(1000 + i)), "");
    auto report = git::status::status_command(repo.string()).value();
    ASSERT_EQ(report.files.size(), 500u);
    EXPECT_EQ(report.files.front().path, "new/f1000");
    EXPECT_EQ(report.files.back().path, "new/f1499");
    // The cut is silent: the report does not mark it as an error.
    EXPECT_EQ(report.error, std::nullopt);
}

TEST_F(GitStatus, SubmoduleChangesDoNotAppear) {
    fs::path inner = make_repo("inner");
    commit_file(inner, "a", "1");
    fs::path repo = make_repo();
    // git refuses by default to clone a submodule from a local path, so the permission is given
    // for this one command.
    must(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.string(), "mod"});
    must(repo, {"commit", "-q", "-m", "add submodule"});
    // A changed file and an untracked one: either would make git list "mod" if submodules were not
    // left out.
    write(repo / "mod" / "a", "changed");
    write(repo / "mod" / "untracked", "x");
    auto report = git::status::status_command(repo.string()).value();
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(report.files.empty()) << report.files.front().path;
    EXPECT_EQ(report.error, std::nullopt);
}

// What git has open comes with the report: a rebase stopped on a conflict, and a merge whose
// resolution equals HEAD, which nothing staged shows but a commit still concludes. A repository
// at rest reports no operation at all (ReportsThroughTheDispatcher).
TEST_F(GitStatus, ReportsTheOperationGitHasOpen) {
    fs::path repo = make_repo();
    std::string root = repo.string();
    commit_file(repo, "conf.txt", "base\n", "base");
    must(repo, {"switch", "-q", "-c", "feature"});
    // Both branches change the same line of conf.txt, which forces the conflict in the rebase and
    // in the merge. feat.txt exists on feature alone.
    commit_file(repo, "conf.txt", "theirs\n", "theirs");
    commit_file(repo, "feat.txt", "f\n", "feature file");
    must(repo, {"switch", "-q", "main"});
    commit_file(repo, "conf.txt", "ours\n", "ours");

    EXPECT_FALSE(run(repo, {"rebase", "feature"}).success());
    EXPECT_EQ(call("git_status", {{"root", root}})["ok"]["operation"],
              json({{"kind", "rebase"}, {"head", ""}, {"message", ""}}));
    // The merge needs main back at its own commit, with no other operation open.
    must(repo, {"rebase", "--abort"});

    // git writes the merge's comment lines with the configured character.
    must(repo, {"config", "core.commentChar", ";"});
    EXPECT_FALSE(run(repo, {"merge", "feature"}).success());
    ASSERT_NE(read(repo / ".git" / "MERGE_MSG").find("\n; Conflicts:\n"), std::string::npos);
    must(repo, {"checkout", "--ours", "conf.txt"});
    must(repo, {"add", "conf.txt"});
    must(repo, {"restore", "--staged", "feat.txt"});
    const std::string feature = must(repo, {"rev-parse", "--short", "feature"});
    // The short id loses its line feed. The message has lost the "; Conflicts:" lines, which works
    // only if the configured comment character is used.
    const json merging = {
        {"kind", "merge"}, {"head", feature.substr(0, feature.size() - 1)}, {"message", "Merge branch 'feature'"}};
    EXPECT_EQ(call("git_status", {{"root", root}}),
              ok({{"files", {{{"path", "feat.txt"}, {"code", "??"}}}}, {"error", nullptr}, {"operation", merging}}));

    auto concluded = call("git_commit", {{"root", root}, {"message", "Merge branch 'feature'"}});
    EXPECT_EQ(concluded, ok({{"files", {{{"path", "feat.txt"}, {"code", "??"}}}}, {"error", nullptr}}));
    // HEAD^2 is the second parent, so the commit was recorded as a merge although it changes no
    // file.
    EXPECT_EQ(must(repo, {"rev-parse", "HEAD^2"}), must(repo, {"rev-parse", "feature"}));
    EXPECT_FALSE(fs::exists(repo / ".git" / "MERGE_HEAD"));
}

// git's prepared message as it would commit it after an editor.
TEST_F(GitStatus, PreparedMessageLosesCommentsAndSpareBlankLines) {
    // In the second case the blank lines at the start and end go, the three in the middle become
    // one, and the spaces and carriage return after the title are cut. In the third, ";" marks the
    // comments and "#12" stays. Text with only comments gives an empty message.
    struct Case {
        std::string text;
        char comment;
        std::string message;
    } cases[] = {
        {"Merge branch 'side'\n\n# Conflicts:\n#\ta.txt\n", '#', "Merge branch 'side'"},
        {"\n\nRevert \"x\"  \r\n\n\n\nThis reverts commit 1.\n# c\n\n", '#', "Revert \"x\"\n\nThis reverts commit 1."},
        {"Fix #12\n; Conflicts:\n;\ta.txt\n", ';', "Fix #12"},
        {"# only comments\n", '#', ""},
    };
    for (const auto& c : cases) EXPECT_EQ(git::status::prepared_message(c.text, c.comment), c.message) << c.text;
}

TEST_F(GitStatus, StatusFailureKeepsFatal) {
    fs::path repo = tmp() / "broken";
    fs::create_directories(repo / ".git");  // a ".git" folder that is no repository
    // The folder's presence is enough to pass the repository lookup, so the error is git's own and
    // not "no-repo".
    auto report = git::status::status_command(repo.string()).value();
    EXPECT_TRUE(report.files.empty());
    ASSERT_TRUE(report.error.has_value());
    EXPECT_TRUE(report.error->starts_with("fatal: ")) << *report.error;
}

// A repository of another user, which git refuses: its whole refusal with the remedy it names,
// once from each command, and no rows.
TEST_F(GitStatus, ARefusedRepositoryGivesGitsWholeRefusal) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving the repository another owner needs root";
    fs::path repo = make_repo();
    commit_file(repo, "a", "1");
    write(repo / "b", "new");
    // lchown changes a link itself and not its target. The iterator does not visit the starting
    // folder, which therefore gets its own call below. All writing and committing is done before
    // this, as git refuses the repository afterwards.
    for (const auto& entry : fs::recursive_directory_iterator(repo))
        ASSERT_EQ(::lchown(entry.path().c_str(), 12345, 12345), 0) << entry.path();
    ASSERT_EQ(::lchown(repo.c_str(), 12345, 12345), 0);
    std::string root = repo.string();
    auto answers = dispatch({
        {"git_status", {{"root", root}}},
        {"git_branch", {{"root", root}}},
        {"git_detached_commits", {{"root", root}}},
    });
    const std::string remedy = "git config --global --add safe.directory " + root;
    const std::string& error = answers[0]["ok"]["error"].get_ref<const std::string&>();
    EXPECT_EQ(answers[0]["ok"]["files"], json::array());
    EXPECT_TRUE(error.starts_with("fatal: detected dubious ownership in repository at '" + root + "'\n")) << error;
    // The remedy is the last line of git's text, so finding it at the very end shows that the
    // message was neither cut to one line nor left with a line feed.
    EXPECT_TRUE(error.ends_with("\n\t" + remedy)) << error;
    for (const auto& answer : {answers[1], answers[2]}) {
        ASSERT_TRUE(answer.contains("err")) << answer;
        // These two commands answer with "err" and without the "fatal: " that the status report
        // keeps; the rest of the text must be the same.
        EXPECT_EQ(answer["err"], error.substr(std::string("fatal: ").size()));
    }
}

}  // namespace

}  // namespace git_status_test
