// History pages, file details and working-tree diffs.

#include "git/history.hpp"
#include "git_fixture.hpp"

namespace git_history_test {

namespace {

using namespace git_testing;
using nlohmann::json;

// Except for the parser test, which calls `parse_log_line` directly, each test builds a real
// repository and compares the JSON answers of the dispatch process with what git was made to hold.
class GitHistory : public GitFixture {
protected:
    // `count` empty commits "c0".."c{count-1}" on main, one second apart, in one fast-import stream
    // (one process instead of one commit process each).
    static void empty_commits(const fs::path& repo, int count) {
        // The `sh` after the script fills `$0`, so `$1` is the repository and `$2` the count. Each
        // `data` length counts the message plus its newline: "c0" gives 3 bytes. No commit names a
        // parent, so fast-import puts each one on the tip it has just made, and the first becomes
        // the root in a repository without commits.
        auto out = git::process::run(
            "sh", {"-c",
                   "i=0; while [ $i -lt $2 ]; do m=c$i; printf 'commit refs/heads/main\\ncommitter Test User "
                   "<test@example.com> %d +0000\\ndata %d\\n%s\\n\\n' $((1700000000 + i)) $((${#m} + 1)) $m; "
                   "i=$((i + 1)); done | git -C \"$1\" fast-import --quiet",
                   "sh", repo.string(), std::to_string(count)});
        // A fatal assertion in a helper returns only from the helper; the calling test goes on.
        ASSERT_TRUE(out.has_value() && out->success()) << (out ? out->err : out.error());
    }
};

TEST_F(GitHistory, ParsesLogLines) {
    using git_history::parse_log_line;
    // "|" stands for the field separator 0x1F.
    auto line = [](std::string text) {
        for (char& c : text)
            if (c == '|') c = '\x1f';
        return text;
    };
    // The fields are hash, author, time, subject, parents, refs, seconds and email. Only the refs
    // are split at commas, trimmed, and rid of the blank entry; a ninth field must not leak into
    // the email.
    auto full =
        parse_log_line(line("abc1234|Ada|2 days ago|Subject, with comma|p1 p2|HEAD -> main, origin/main,  , tag: v1|"
                            "1700000000|ada@example.com|extra"));
    EXPECT_EQ(full.hash, "abc1234");
    EXPECT_EQ(full.author, "Ada");
    EXPECT_EQ(full.time, "2 days ago");
    EXPECT_EQ(full.subject, "Subject, with comma");
    EXPECT_EQ(full.parents, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(full.refs, (std::vector<std::string>{"HEAD -> main", "origin/main", "tag: v1"}));
    EXPECT_EQ(full.at, 1700000000);
    EXPECT_EQ(full.email, "ada@example.com");

    // A line that ends after three fields is accepted, and the rest take empty values or 0.
    auto short_line = parse_log_line(line("h|a|t"));
    EXPECT_EQ(short_line.email, "");
    EXPECT_TRUE(short_line.parents.empty());
    EXPECT_TRUE(short_line.refs.empty());
    EXPECT_EQ(short_line.at, 0);

    struct Case {
        std::string at;
        // One sign and outer spaces are allowed, but the whole field must be a number: "12x" gives
        // 0, not 12, and so does a value too large for 64 bits.
        std::int64_t value;
    } times[] = {{" +42 ", 42}, {"-7", -7}, {"-", 0}, {"", 0}, {"12x", 0}, {"99999999999999999999", 0}};
    // Six separators after "h" put the text into the seventh field, the seconds.
    for (const auto& c : times) EXPECT_EQ(parse_log_line(line("h||||||" + c.at)).at, c.value) << c.at;
}

TEST_F(GitHistory, PagesAreBoundedAndSkipWorks) {
    fs::path repo = make_repo();
    // Five more than the largest page of 300, so skipping 300 leaves a short last page of 5.
    empty_commits(repo, 305);
    std::string root = repo.string();
    auto answers = dispatch({
        {"git_log", {{"root", root}, {"max", 0}}},
        {"git_log", {{"root", root}, {"max", 1000}}},
        {"git_log", {{"root", root}, {"max", 1000}, {"skip", 300}}},
        {"git_log", {{"root", root}, {"max", 2}, {"skip", nullptr}}},
        {"git_log", {{"root", (tmp() / "home").string()}, {"max", 2}}},
    });
    // A `max` of 0 gives 100 entries, while 1000 is cut to 300.
    EXPECT_EQ(answers[0]["ok"].size(), 100u);
    EXPECT_EQ(answers[1]["ok"].size(), 300u);
    EXPECT_EQ(answers[2]["ok"].size(), 5u);
    // A null `skip` counts as none, so this page starts at the newest commit, c304.
    ASSERT_EQ(answers[3]["ok"].size(), 2u);
    json newest = answers[3]["ok"][0];
    EXPECT_EQ(newest["subject"], "c304");
    EXPECT_EQ(newest["refs"], (json{"HEAD -> main"}));
    EXPECT_EQ(newest["email"], "test@example.com");
    EXPECT_EQ(newest["parents"].size(), 1u);
    EXPECT_GT(newest["at"].get<std::int64_t>(), 1600000000);
    EXPECT_EQ(answers[2]["ok"][4]["parents"], json::array());  // the root commit
    EXPECT_EQ(answers[4], err("no-repo"));
}

TEST_F(GitHistory, UnbornHead) {
    fs::path repo = make_repo();
    // A repository without commits answers with an empty list, not an error.
    EXPECT_EQ(call("git_log", {{"root", repo.string()}, {"max", 10}}), ok(json::array()));
    commit_file(repo, "a", "1", "on main");
    // HEAD now names the branch "fresh", which has no commit, yet the log must still find the one
    // on main.
    must(repo, {"checkout", "-q", "--orphan", "fresh"});
    auto answer = call("git_log", {{"root", repo.string()}, {"max", 10}});
    ASSERT_EQ(answer["ok"].size(), 1u);
    EXPECT_EQ(answer["ok"][0]["subject"], "on main");
}

TEST_F(GitHistory, FileDetailsListEachPathOnceWithItsNewestCommit) {
    fs::path repo = make_repo();
    // Without commits this command passes on git's own error, unlike `git_log`, which answers with
    // an empty list.
    EXPECT_TRUE(call("git_file_details", {{"root", repo.string()}})["err"].get<std::string>().starts_with("fatal: "));
    for (int i = 0; i < 5; ++i) commit_file(repo, "often.txt", std::to_string(i), "often " + std::to_string(i));
    commit_file(repo, "dir/once.txt", "x", "once");
    auto answer = call("git_file_details", {{"root", repo.string()}});
    ASSERT_EQ(answer["ok"].size(), 2u) << answer;
    EXPECT_EQ(answer["ok"][0]["path"], "dir/once.txt");
    EXPECT_EQ(answer["ok"][1]["path"], "often.txt");
    EXPECT_EQ(answer["ok"][1]["subject"], "often 4");
    EXPECT_EQ(answer["ok"][1]["author"], "Test User");
    EXPECT_GT(answer["ok"][1]["at"].get<std::uint64_t>(), 1600000000u);
    // `must` returns git's output with its final newline, which has to go before the hashes can be
    // equal.
    std::string hash = must(repo, {"log", "-1", "--format=%h", "--", "often.txt"});
    hash.pop_back();
    EXPECT_EQ(answer["ok"][1]["hash"], hash);
}

TEST_F(GitHistory, Diffs) {
    fs::path repo = make_repo();
    // The next steps leave one file in each state: t.txt changed but not staged, s.txt staged,
    // new.txt untracked.
    commit_file(repo, "t.txt", "one\n");
    write(repo / "t.txt", "two\n");
    write(repo / "s.txt", "staged\n");
    must(repo, {"add", "s.txt"});
    write(repo / "new.txt", "a\nb\n");
    std::string root = repo.string();
    auto answers = dispatch({
        {"git_diff", {{"root", root}, {"path", "new.txt"}, {"kind", "untracked"}}},
        {"git_diff", {{"root", root}, {"path", "s.txt"}, {"kind", "staged"}}},
        {"git_diff", {{"root", root}, {"path", "t.txt"}, {"kind", "unstaged"}}},
        {"git_diff", {{"root", root}, {"path", "t.txt"}, {"kind", "whatever"}}},
        {"git_diff", {{"root", root}, {"path", "s.txt"}, {"kind", "unstaged"}}},
        {"git_diff", {{"root", root}, {"path", "../outside"}, {"kind", "unstaged"}}},
        {"git_diff", {{"root", (tmp() / "home").string()}, {"path", "x"}, {"kind", "staged"}}},
    });
    // The conversion to a string throws if the answer holds no "ok", which fails the test here.
    std::string untracked = answers[0]["ok"];
    EXPECT_NE(untracked.find("new file mode"), std::string::npos);
    EXPECT_NE(untracked.find("+a\n+b\n"), std::string::npos);
    EXPECT_NE(answers[1]["ok"].get<std::string>().find("+staged\n"), std::string::npos);
    EXPECT_NE(answers[2]["ok"].get<std::string>().find("-one\n+two\n"), std::string::npos);
    // An unknown kind is treated as "unstaged".
    EXPECT_EQ(answers[3], answers[2]);
    // The working copy of s.txt equals its staged content, so the unstaged diff is empty yet still
    // a success.
    EXPECT_EQ(answers[4], ok(""));
    EXPECT_TRUE(answers[5]["err"].get<std::string>().starts_with("../outside: '../outside' is outside repository"))
        << answers[5];
    EXPECT_EQ(answers[6], err("no-repo"));
}

}  // namespace

}  // namespace git_history_test
