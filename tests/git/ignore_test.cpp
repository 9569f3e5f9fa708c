// Ignore patterns: escaping, the tracked and duplicate refusals, and appending to the target file.

#include <sys/stat.h>

#include "git/ignore.hpp"
#include "git_fixture.hpp"

namespace git_ignore_test {

namespace {

using namespace git_testing;
using nlohmann::json;

// Checks how a path becomes an ignore pattern and how that pattern reaches .gitignore or, with
// `local` true, .git/info/exclude. PatternEscaping calls git_ops::ignore_pattern directly; the
// other tests build repositories on disk, send git_ignore requests through dispatch or call, and
// compare the answers and then the files left behind. The fixture adds no state of its own, so
// each of those tests makes the repositories it needs. Requests in one dispatch list build on each
// other: a later one has to see what an earlier one appended.
class GitIgnore : public GitFixture {};

TEST_F(GitIgnore, PatternEscaping) {
    struct Case {
        std::string relative;
        bool folder;
        // The C++ literals double each backslash: `x*[y]?\z` must become `/x\*\[y\]\?\\z`. A blank
        // at the end is escaped because git drops a bare one there, while the blank inside `a b`
        // needs nothing. `#` and `!` are special to git only at the start of a line, and the
        // leading slash already takes that place.
        std::string pattern;
    } cases[] = {
        {"build/out.log", false, "/build/out.log"},   {"build", true, "/build/"},
        {"notes.txt ", false, "/notes.txt\\ "},       {"a b", false, "/a b"},
        {"x*[y]?\\z", false, "/x\\*\\[y\\]\\?\\\\z"}, {"#hash!", false, "/#hash!"},
    };
    for (const auto& c : cases) EXPECT_EQ(git_ops::ignore_pattern(c.relative, c.folder), c.pattern) << c.relative;
}

TEST_F(GitIgnore, AppendsAndRefuses) {
    fs::path repo = make_repo();
    std::string root = repo.string();
    commit_file(repo, "src/tracked.c", "x");
    fs::create_directories(repo / "build");
    fs::create_directories(repo / "dist");
    fs::create_directories(repo / "out");
    // Neither `dist/` nor `  /out/  ` equals the generated pattern byte for byte, yet both must
    // count as duplicates of /dist/ and /out/.
    write(repo / ".gitignore", "dist/\n  /out/  \nnode_modules");
    auto answers = dispatch({
        {"git_ignore", {{"root", root}, {"path", (repo / "build").string()}, {"local", false}}},
        {"git_ignore", {{"root", root}, {"path", (repo / "build").string()}, {"local", false}}},
        {"git_ignore", {{"root", root}, {"path", (repo / "dist").string()}, {"local", false}}},
        {"git_ignore", {{"root", root}, {"path", (repo / "out").string()}, {"local", false}}},
        {"git_ignore", {{"root", root}, {"path", (repo / "src" / "tracked.c").string()}, {"local", false}}},
        {"git_ignore", {{"root", root}, {"path", (repo / "src").string()}, {"local", false}}},
        {"git_ignore", {{"root", root}, {"path", root}, {"local", false}}},
        {"git_ignore", {{"root", root}, {"path", (tmp() / "elsewhere").string()}, {"local", false}}},
        {"git_ignore", {{"root", (tmp() / "home").string()}, {"path", (repo / "x").string()}, {"local", false}}},
        {"git_ignore", {{"root", root}, {"path", (repo / "evil\n!keep").string()}, {"local", false}}},
        {"git_ignore", {{"root", root}, {"path", (repo / "secret.env").string()}, {"local", true}}},
    });
    EXPECT_EQ(answers[0], ok("/build/"));
    EXPECT_EQ(answers[1], err("/build/ is already ignored"));
    EXPECT_EQ(answers[2], err("/dist/ is already ignored"));
    EXPECT_EQ(answers[3], err("/out/ is already ignored"));
    EXPECT_EQ(
        answers[4],
        err("src/tracked.c is tracked by git — ignoring it has no effect until it is untracked (git rm --cached)"));
    // `src` is no index entry itself; a tracked file below it is enough for the refusal.
    EXPECT_EQ(answers[5],
              err("src is tracked by git — ignoring it has no effect until it is untracked (git rm --cached)"));
    EXPECT_EQ(answers[6], err("Path is outside the repository"));
    EXPECT_EQ(answers[7], err("Path is outside the repository"));
    EXPECT_EQ(answers[8], err("Not a git repository"));
    // Written as it stands, this name would make two lines, and the second, `!keep`, would be a
    // negated pattern that includes files again.
    EXPECT_EQ(answers[9], err("A name that contains a line break cannot be added to an ignore file"));
    EXPECT_EQ(answers[10], ok("/secret.env"));
    // The last line lacked its line feed: it gets one, and the pattern stays a line of its own.
    EXPECT_EQ(read(repo / ".gitignore"), "dist/\n  /out/  \nnode_modules\n/build/\n");
    EXPECT_EQ(read(repo / ".git" / "info" / "exclude").ends_with("\n/secret.env\n"), true);
}

TEST_F(GitIgnore, LocalExcludeFolderIsCreatedAndOtherFilesAppendSafely) {
    fs::path repo = make_repo();
    std::string root = repo.string();
    // With info/ gone, the first request has to create the folder and the file, so exclude then
    // holds that one pattern and nothing else.
    fs::remove_all(repo / ".git" / "info");
    // A .gitignore that is not UTF-8 and lacks its last line feed.
    write(repo / ".gitignore", "caf\xe9\n/old\xff");
    auto answers = dispatch({
        {"git_ignore", {{"root", root}, {"path", (repo / "a.log").string()}, {"local", true}}},
        {"git_ignore", {{"root", root}, {"path", (repo / "b.log").string()}, {"local", false}}},
        {"git_ignore", {{"root", root}, {"path", (repo / "name ").string()}, {"local", false}}},
    });
    EXPECT_EQ(answers[0], ok("/a.log"));
    EXPECT_EQ(read(repo / ".git" / "info" / "exclude"), "/a.log\n");
    EXPECT_EQ(answers[1], ok("/b.log"));
    EXPECT_EQ(answers[2], ok("/name\\ "));
    // The bytes e9 and ff must come through unchanged. The missing line feed is added once, by the
    // first append; the second finds the last line complete.
    EXPECT_EQ(read(repo / ".gitignore"), "caf\xe9\n/old\xff\n/b.log\n/name\\ \n");
}

// A crafted repository must not turn "ignore this" into a write outside it: a link for the ignore
// file, a link on the way to the exclude file and a pipe are refused, and nothing changes anywhere.
TEST_F(GitIgnore, RefusesTargetsThatLeadOutOfTheRepository) {
    fs::path victim = tmp() / "home" / ".profile";
    write(victim, "export A=1\n");
    fs::path outside = tmp() / "outside";
    fs::create_directories(outside);

    fs::path linked = make_repo("linked");
    fs::create_symlink(victim, linked / ".gitignore");
    fs::path detour = make_repo("detour");
    fs::remove_all(detour / ".git" / "info");
    fs::create_directory_symlink(outside, detour / ".git" / "info");
    fs::path piped = make_repo("piped");
    // A plain open of a pipe waits for its other end, so the request would hang unless the file
    // type is found out first.
    ASSERT_EQ(::mkfifo((piped / ".gitignore").c_str(), 0644), 0);

    // A legal file name that is also shell text: appended to .profile as a line, it would run
    // `touch pwned`.
    std::string name = "x;touch pwned;#";
    auto answers = dispatch({
        {"git_ignore", {{"root", linked.string()}, {"path", (linked / name).string()}, {"local", false}}},
        {"git_ignore", {{"root", detour.string()}, {"path", (detour / name).string()}, {"local", true}}},
        {"git_ignore", {{"root", piped.string()}, {"path", (piped / name).string()}, {"local", false}}},
    });
    EXPECT_EQ(answers[0], err("Cannot add to " + (linked / ".gitignore").string() + ": it is a symbolic link"));
    EXPECT_EQ(answers[1], err("Cannot add to " + (detour / ".git" / "info" / "exclude").string() +
                              ": it lies outside the repository"));
    EXPECT_EQ(answers[2], err("Cannot add to " + (piped / ".gitignore").string() + ": it is not a regular file"));
    EXPECT_EQ(read(victim), "export A=1\n");
    EXPECT_TRUE(fs::is_empty(outside));
    // Replacing the link with a regular file would also leave the victim unchanged, so the link
    // itself is checked.
    EXPECT_TRUE(fs::is_symlink(linked / ".gitignore"));
}

TEST_F(GitIgnore, WritesThroughATemporarySibling) {
    fs::path repo = make_repo();
    write(repo / ".gitignore", "a\n");
    ::chmod((repo / ".gitignore").c_str(), 0640);
    // Despite its name, inode_before holds the permission bits. A new file that takes the target's
    // place has to be given mode 0640 as well.
    auto inode_before = fs::status(repo / ".gitignore").permissions();
    EXPECT_EQ(call("git_ignore", {{"root", repo.string()}, {"path", (repo / "b").string()}, {"local", false}}),
              ok("/b"));
    EXPECT_EQ(read(repo / ".gitignore"), "a\n/b\n");
    EXPECT_EQ(fs::status(repo / ".gitignore").permissions(), inode_before);
    for (const auto& entry : fs::directory_iterator(repo))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".gitignore.")) << entry.path();
}

}  // namespace

}  // namespace git_ignore_test
