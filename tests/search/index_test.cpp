// The walk behind the file index on real trees, and the one cached index with its reuse rule.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "search/index.hpp"
#include "search/walker.hpp"
#include "temp_dir.hpp"
#include "tree.hpp"

namespace search_index_test {

namespace fs = std::filesystem;
using search_test::write;

namespace {

// Walks the tree and returns paths relative to the root as a set, so tests using it compare which
// files were found and not their order.
std::set<std::string> walked(const fs::path& root) {
    auto files = search_walk::walk(root.string());
    auto rel = search_test::relative(files, root);
    return {rel.begin(), rel.end()};
}

TEST(Walk, IgnoreFilePrecedenceInARepository) {
    testing_shell::TempDir tmp;
    fs::path r = tmp.path() / "repo";
    write(r / ".git/info/exclude", "excluded.txt\nkeep_ex.txt\n");
    write(r / ".git/HEAD", "ref: refs/heads/main\n");
    // Later lines win over earlier ones, so "!important.log" takes that file back out of "*.log".
    // The last line ends in CRLF; if the carriage return stayed in the pattern, "w.tmp" would be
    // kept.
    write(r / ".gitignore", "*.log\n!important.log\n!keep_ex.txt\ncache/\n*.tmp\r\n");
    write(r / ".ignore", "secret.txt\n!debug.log\n");
    write(r / "sub/.gitignore", "!*.log\n");
    write(r / "sub/deeper/.gitignore", "/anch.txt\n");
    // A .git folder of its own makes "nested" a separate repository, which is why the outer
    // "*.log" no longer hides nested/a.log.
    write(r / "nested/.git/HEAD", "x\n");
    const std::pair<const char*, bool> table[] = {
        {"a.txt", true},
        {"excluded.txt", false},         // info/exclude
        {"keep_ex.txt", true},           // .gitignore re-includes over info/exclude
        {"x.log", false},                // .gitignore
        {"important.log", true},         // a later "!" line of the same file
        {"debug.log", true},             // .ignore re-includes over .gitignore
        {"secret.txt", false},           // .ignore
        {"w.tmp", false},                // CRLF ignore file
        {"sub/x.log", true},             // the nearer .gitignore decides
        {"sub/deeper/anch.txt", false},  // anchored to its own folder
        {"sub/deeper/more/anch.txt", true},
        {"cache/f.txt", false},  // folder-only rule
        {"x/cache", true},       // ... does not match a file
        {"nested/a.log", true},  // another repository: the outer rules stop
        {".gitignore", true},
        {".ignore", true},
    };
    // The ignore files are in the table too and already exist; writing them again would replace
    // their rules with "x".
    for (const auto& [path, kept] : table)
        if (!fs::exists(r / path)) write(r / path, "x\n");
    auto files = walked(r);
    // Only paths in the table are checked, so other files the setup made, such as sub/.gitignore,
    // do not matter.
    for (const auto& [path, kept] : table) EXPECT_EQ(files.count(path), kept ? 1u : 0u) << path;
}

TEST(Walk, OutsideARepositoryOnlyDotIgnoreApplies_AncestorsIncluded) {
    testing_shell::TempDir tmp;
    fs::path plain = tmp.path() / "plain";
    write(plain / ".gitignore", "*.txt\n");
    write(plain / ".ignore", "*.md\n");
    write(plain / "a.txt", "x");
    write(plain / "b.md", "x");
    // There is no .git here, so "*.txt" in .gitignore has no effect and a.txt stays, while .ignore
    // still removes b.md.
    EXPECT_EQ(walked(plain), (std::set<std::string>{".gitignore", ".ignore", "a.txt"}));

    fs::path outer = tmp.path() / "outer";
    // An empty .git folder is enough to make the tree count as a repository.
    fs::create_directories(outer / ".git");
    write(outer / ".gitignore", "proj/skip.txt\n*.bak\n");
    write(outer / ".ignore", "*.gen\n");
    for (const char* f : {"proj/skip.txt", "proj/a.bak", "proj/b.gen", "proj/keep.txt"}) write(outer / f, "x");
    // The walk starts below the folder that holds the rules. They still apply, with
    // "proj/skip.txt" read relative to "outer", and each of the three rules removes one file.
    EXPECT_EQ(walked(outer / "proj"), (std::set<std::string>{"keep.txt"}));
}

TEST(Walk, SkipListsExtensionsSizeDepthAndLinks) {
    testing_shell::TempDir tmp;
    fs::path r = tmp.path();
    // Folder names are compared with case, so "Build" is walked and "build" is not, but "logo.PNG"
    // is dropped in spite of its capitals. Hidden folders such as .github are left out, while the
    // hidden file .env is kept.
    for (const char* f : {"node_modules/a.js", "deep/build/b.js", "bin/c", "x/out/d", ".github/e.yml", "Build/f.txt",
                          ".env", "logo.PNG", "deps.lock", "Makefile", "notes.", "a.tar.gz", "ok.ts"})
        write(r / f, "x");
    // Exactly 2 MiB is still accepted; one byte more is not.
    write(r / "exact.txt", std::string(2'097'152, 'a'));
    write(r / "over.txt", std::string(2'097'153, 'a'));
    fs::path deep = r;
    for (int i = 1; i <= 15; ++i) deep /= "d" + std::to_string(i);
    // deep ends in d15, so its parent is d14. Fourteen folders and the file name make 15
    // components, the deepest that is kept; the file in d15 has 16.
    write(deep.parent_path() / "at15.txt", "x");  // 15 components below the root
    write(deep / "at16.txt", "x");
    fs::create_symlink(r / "ok.ts", r / "link.ts");
    fs::create_directories(r / "real");
    write(r / "real/inside.txt", "x");
    // Neither kind of link is listed or followed; the files they point to appear once, under their
    // real paths.
    fs::create_symlink(r / "real", r / "linkdir");

    auto files = walked(r);
    std::string at15;
    for (int i = 1; i <= 14; ++i) at15 += "d" + std::to_string(i) + "/";
    std::set<std::string> expected = {"Build/f.txt", ".env",      "Makefile",        "notes.",
                                      "ok.ts",       "exact.txt", at15 + "at15.txt", "real/inside.txt"};
    EXPECT_EQ(files, expected);
}

TEST(Walk, KeepsTheShallowestTwentyThousand) {
    testing_shell::TempDir tmp;
    fs::path r = tmp.path();
    // These files leave room for exactly one more below the limit of 20,000. Two deeper ones
    // compete for it, and d/x1 wins because it sorts before d/x2.
    for (int i = 0; i < 19'999; ++i) write(r / ("f" + std::to_string(i)), "");
    write(r / "d/x1", "");
    write(r / "d/x2", "");
    // Calls the walk directly, since the set from the helper would lose the order checked below.
    auto files = search_walk::walk(r.string());
    ASSERT_EQ(files.size(), 20'000u);
    EXPECT_NE(std::find(files.begin(), files.end(), (r / "d/x1").string()), files.end());
    EXPECT_EQ(std::find(files.begin(), files.end(), (r / "d/x2").string()), files.end());
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                               [](const auto& a, const auto& b) { return search_walk::path_less(a, b); }));
}

TEST(Walk, PathOrderAndRoots) {
    // As bytes, "-" (0x2d) sorts before "/" (0x2f) and would put "a-b" first. By component, "a" is
    // compared with "a-b" and is the smaller.
    EXPECT_TRUE(search_walk::path_less("/r/a/b", "/r/a-b"));  // component order, not byte order
    EXPECT_TRUE(search_walk::path_less("/r/a", "/r/a/b"));
    EXPECT_FALSE(search_walk::path_less("/r/b", "/r/a/z"));
    EXPECT_TRUE(search_walk::same_root("/p/app", "/p/app/"));
    EXPECT_TRUE(search_walk::same_root("/p/app", "/p//app"));
    EXPECT_TRUE(search_walk::same_root("/p/app", "/p/./app"));
    // Extra slashes and "." are ignored in the comparison, but ".." is not resolved.
    EXPECT_FALSE(search_walk::same_root("/p/app", "/p/x/../app"));
    EXPECT_EQ(search_walk::below_root("/p//app/src/a.ts", "/p/app/"), "src/a.ts");
    // A path outside the root comes back unchanged.
    EXPECT_EQ(search_walk::below_root("/q/a.ts", "/p/app"), "/q/a.ts");
}

TEST(FileIndex, ReusesForTheSameRootUntilRefreshed) {
    testing_shell::TempDir tmp;
    fs::path r = tmp.path();
    write(r / "a.txt", "x");
    auto first = search_walk::files_for(r.string());
    ASSERT_EQ(first->size(), 1u);
    // Added after the first walk, so a second walk would show two files and reveal that the list
    // was not reused.
    write(r / "b.txt", "x");
    // Reused: the same list, under every spelling of the root.
    EXPECT_EQ(search_walk::files_for(r.string()), first);
    EXPECT_EQ(search_walk::files_for(r.string() + "/"), first);

    // From here on the old list must not be handed out again, so the next call has to return one
    // that includes b.txt.
    search_walk::refresh_in_background();
    auto rebuilt = search_walk::files_for(r.string());
    EXPECT_NE(rebuilt, first);
    EXPECT_EQ(rebuilt->size(), 2u);
    EXPECT_EQ(first->size(), 1u);  // a holder keeps its old list

    testing_shell::TempDir other;
    auto other_list = search_walk::files_for(other.path().string());
    EXPECT_TRUE(other_list->empty());
    // Only one index is kept, so asking for the first root again builds a new list. The test still
    // holds the earlier one, so its address cannot be reused and the comparison is reliable.
    EXPECT_NE(search_walk::files_for(r.string()), rebuilt);  // another root replaced the index
}

TEST(FileIndex, RefreshIndexCountsOrRefuses) {
    testing_shell::TempDir tmp;
    write(tmp.path() / "a.txt", "x");
    write(tmp.path() / "b.txt", "x");
    EXPECT_EQ(search::refresh_index(tmp.path().string()).value(), 2u);
    std::string file = (tmp.path() / "a.txt").string();
    // A plain file and a missing path are refused with the same message, which repeats the path as
    // given.
    EXPECT_EQ(search::refresh_index(file).error(), "Not a directory: " + file);
    EXPECT_EQ(search::refresh_index("/nonexistent/x").error(), "Not a directory: /nonexistent/x");
}

}  // namespace

}  // namespace search_index_test
