// Commit details: the reference rule, rename-aware file lists with line counts, the web link and
// the patch size limit.

#include "git/commit_details.hpp"
#include "git_fixture.hpp"

namespace git_commit_details_test {

namespace {

using namespace git_testing;
using nlohmann::json;

// Checks what is reported about a single commit, partly through the dispatched commands and partly
// by calling the parser, link builder and patch reader directly. The command tests build a small
// history first and take ids from head, because commit ids cannot be written down in advance. The
// direct tests feed exact strings or sizes that would be awkward to reach through a repository.
class GitCommitDetails : public GitFixture {
protected:
    static std::string head(const fs::path& repo) {
        std::string id = must(repo, {"rev-parse", "HEAD"});
        // Removes the newline after the id, so it can be compared with the JSON value and cut into
        // prefixes.
        id.pop_back();
        return id;
    }
};

TEST_F(GitCommitDetails, ReferenceRule) {
    fs::path repo = make_repo();
    commit_file(repo, "a", "1");
    std::string id = head(repo);
    std::string upper = id.substr(0, 10);
    // Upper-case digits are accepted on input, and the answer below must still carry the full
    // lower-case id.
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    std::string root = repo.string();
    auto answers = dispatch({
        {"git_commit_details", {{"root", root}, {"hash", "abc"}}},
        {"git_commit_details", {{"root", root}, {"hash", std::string(65, 'a')}}},
        {"git_commit_details", {{"root", root}, {"hash", "abcg"}}},
        {"git_commit_details", {{"root", root}, {"hash", "deadbeef"}}},
        {"git_commit_details", {{"root", root}, {"hash", upper}}},
        {"git_commit_diff", {{"root", root}, {"hash", "zz"}, {"path", "a"}}},
        {"git_commit_details", {{"root", (tmp() / "home").string()}, {"hash", "abcd"}}},
    });
    EXPECT_EQ(answers[0], err("Invalid commit hash"));
    EXPECT_EQ(answers[1], err("Invalid commit hash"));
    EXPECT_EQ(answers[2], err("Invalid commit hash"));
    // This hash is well formed, so it passes the format rule and fails only when git finds no such
    // object.
    EXPECT_EQ(answers[3], err("Needed a single revision"));
    EXPECT_EQ(answers[4]["ok"]["hash"], id);
    EXPECT_EQ(answers[5], err("Invalid commit hash"));
    EXPECT_EQ(answers[6], err("no-repo"));
}

TEST_F(GitCommitDetails, FilesCountsAndMessage) {
    fs::path repo = make_repo();
    std::string body;
    // Forty lines keep the file similar enough to be seen as a rename after one line is added: 310
    // of 316 bytes survive, about 98 percent, hence the R098 below.
    for (int i = 0; i < 40; ++i) body += "line " + std::to_string(i) + "\n";
    write(repo / "old.txt", body);
    // The length is given because the literal starts with a NUL byte and would otherwise end
    // there. That NUL also makes git treat the file as binary, which has no line counts.
    write(repo / "bin.dat", std::string("\0\1\2binary", 9));
    write(repo / "gone.txt", "bye\n");
    must(repo, {"add", "-A"});
    must(repo, {"commit", "-q", "-m", "root commit"});
    std::string root_id = head(repo);

    must(repo, {"mv", "old.txt", "new.txt"});
    write(repo / "new.txt", body + "added\n");
    write(repo / "bin.dat", std::string("\0\3\4binary", 9));
    must(repo, {"rm", "-q", "gone.txt"});
    must(repo, {"add", "-A"});
    // Verbatim cleanup keeps git from tidying the message, so the trimmed end expected below is
    // the command's own work. Blank lines inside the message must survive.
    must(repo, {"commit", "-q", "--cleanup=verbatim", "-m", "Subject\n\nBody line\n\n\nLast  \n\n"});
    std::string id = head(repo);

    auto answers = dispatch({{"git_commit_details", {{"root", repo.string()}, {"hash", root_id}}},
                             {"git_commit_details", {{"root", repo.string()}, {"hash", id.substr(0, 8)}}}});
    json first = answers[0]["ok"];
    // A root commit has no parent to compare with, so its files are all listed as added.
    EXPECT_EQ(first["parents"], json::array());
    EXPECT_EQ(first["files"].size(), 3u);
    for (const auto& f : first["files"]) EXPECT_EQ(f["status"], "A");

    json second = answers[1]["ok"];
    EXPECT_EQ(second["hash"], id);
    EXPECT_EQ(second["parents"], (json{root_id}));
    EXPECT_EQ(second["author"], "Test User");
    EXPECT_EQ(second["email"], "test@example.com");
    EXPECT_EQ(second["refs"], (json{"HEAD -> main"}));
    EXPECT_EQ(second["message"], "Subject\n\nBody line\n\n\nLast");
    EXPECT_EQ(second["githubUrl"], nullptr);
    // Null counts mark the binary file, which differs from a zero count on a text file. Only the
    // rename carries an old path.
    json expected_files = {
        {{"path", "bin.dat"}, {"oldPath", nullptr}, {"status", "M"}, {"added", nullptr}, {"removed", nullptr}},
        {{"path", "gone.txt"}, {"oldPath", nullptr}, {"status", "D"}, {"added", 0}, {"removed", 1}},
        {{"path", "new.txt"}, {"oldPath", "old.txt"}, {"status", "R098"}, {"added", 1}, {"removed", 0}},
    };
    EXPECT_EQ(second["files"], expected_files);
}

TEST_F(GitCommitDetails, ParseFilesWithoutCounts) {
    using namespace std::string_literals;
    // Both inputs are NUL-separated, and the s suffix keeps those NULs in the strings. The count
    // list covers only "a", and "junk" has no tabs, so it is skipped and "b" gets zeros. The
    // rename needs two paths but the input ends after "x", which leaves the new path empty instead
    // of reading past the end.
    auto files = git_commit_details::parse_files("M\0a\0A\0b\0R100\0x\0"s, "1\t2\ta\0junk\0"s);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].added, 1u);
    EXPECT_EQ(files[1].added, 0u);
    EXPECT_EQ(files[1].removed, 0u);
    EXPECT_EQ(files[2].old_path, "x");
    EXPECT_EQ(files[2].path, "");
}

TEST_F(GitCommitDetails, WebLinkForms) {
    std::string hash(40, 'a');
    std::string link = "https://github.com/owner/repo-1.x/commit/" + hash;
    // A link means the address is accepted, with or without a port, outer spaces, trailing slashes
    // or the .git ending. The refused ones have an extra path part, a space or ".." as a name,
    // another host, or a host that merely begins with the right name.
    struct Case {
        std::string url;
        std::optional<std::string> link;
    } cases[] = {
        {"https://github.com/owner/repo-1.x.git", link},
        {"http://github.com/owner/repo-1.x", link},
        {"git@github.com:owner/repo-1.x.git", link},
        {"ssh://git@github.com/owner/repo-1.x/", link},
        {"ssh://git@github.com:22/owner/repo-1.x.git", link},
        {"  https://github.com/owner/repo-1.x//  ", link},
        {"https://github.com/owner/repo-1.x/.git", std::nullopt},
        {"https://github.com/a/b/c", std::nullopt},
        {"https://github.com/own er/repo", std::nullopt},
        {"https://github.com/../repo", std::nullopt},
        {"https://gitlab.com/owner/repo", std::nullopt},
        {"https://github.com.evil/owner/repo", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(git_commit_details::web_link(c.url, hash), c.link) << c.url;
    EXPECT_EQ(git_commit_details::web_link("git@github.com:o/r", std::string(64, 'b')),
              "https://github.com/o/r/commit/" + std::string(64, 'b'));
    // Only a full hash of 40 or 64 digits gets a link, so an abbreviated one yields none.
    EXPECT_EQ(git_commit_details::web_link("git@github.com:o/r", "abcd"), std::nullopt);
}

TEST_F(GitCommitDetails, WebLinkFollowsTheUpstreamRemote) {
    fs::path repo = make_repo();
    commit_file(repo, "a", "1");
    // Each call asks for the details afresh, so it sees the remotes as they are at that moment.
    auto link = [&] {
        return call("git_commit_details", {{"root", repo.string()}, {"hash", head(repo)}})["ok"]["githubUrl"];
    };
    must(repo, {"remote", "add", "alpha", "https://github.com/alpha/r.git"});
    EXPECT_EQ(link(), "https://github.com/alpha/r/commit/" + head(repo));  // the only remote
    must(repo, {"remote", "add", "beta", "git@github.com:beta/r.git"});
    EXPECT_EQ(link(), nullptr);  // two remotes, no "origin"
    must(repo, {"remote", "add", "origin", "git@github.com:origin/r.git"});
    EXPECT_EQ(link(), "https://github.com/origin/r/commit/" + head(repo));
    // The remote-tracking ref is written by hand, so the branch can get an upstream without any
    // network access.
    must(repo, {"update-ref", "refs/remotes/beta/main", "HEAD"});
    must(repo, {"branch", "-q", "--set-upstream-to=beta/main"});
    // The upstream's remote wins even over "origin".
    EXPECT_EQ(link(), "https://github.com/beta/r/commit/" + head(repo));
}

TEST_F(GitCommitDetails, FilePatchOfARename) {
    fs::path repo = make_repo();
    std::string body;
    for (int i = 0; i < 20; ++i) body += "line " + std::to_string(i) + "\n";
    commit_file(repo, "old.txt", body);
    must(repo, {"mv", "old.txt", "new.txt"});
    must(repo, {"commit", "-q", "-m", "rename"});
    std::string root = repo.string();
    std::string id = head(repo);
    auto answers = dispatch({
        {"git_commit_diff", {{"root", root}, {"hash", id}, {"path", "new.txt"}}},
        {"git_commit_diff", {{"root", root}, {"hash", id}, {"path", "new.txt"}, {"oldPath", "old.txt"}}},
        {"git_commit_diff", {{"root", root}, {"hash", id}, {"path", "other.txt"}, {"oldPath", nullptr}}},
    });
    // The new name alone does not match a rename; the caller has to pass the old path as well.
    EXPECT_EQ(answers[0], err("File is not part of this commit"));
    std::string patch = answers[1]["ok"];
    EXPECT_NE(patch.find("rename from old.txt\nrename to new.txt"), std::string::npos) << patch;
    EXPECT_EQ(answers[2], err("File is not part of this commit"));
}

TEST_F(GitCommitDetails, PatchLimitIsTwoMillionBytes) {
    fs::path repo = make_repo();
    // The patch of a one-line file grows byte for byte with the line: measure, then hit the limit exactly.
    char fill = 'a';
    // Each call replaces the line with a different letter, so the whole old line and the whole new
    // one appear in the patch. Calls build on each other and must stay in this order.
    auto patch_for = [&](std::size_t length) {
        commit_file(repo, "big.txt", std::string(length, fill++) + "\n", "size " + std::to_string(length));
        return git_commit_details::file_diff(repo.string(), head(repo), "big.txt", std::nullopt);
    };
    // This patch creates the file and so has a different frame; it only supplies the old line for
    // the measurement that follows.
    ASSERT_TRUE(patch_for(1000).has_value());
    auto second = patch_for(1001);
    ASSERT_TRUE(second.has_value()) << second.error();
    // From here on each patch holds the old line and the new one around a fixed frame.
    std::size_t fixed = second->size() - 1000 - 1001;
    // With a limit of 2,000,000 and a frame of 100, this length is 999,949 and the next is
    // 999,951, which together with the frame make exactly 2,000,000.
    std::size_t length = (git_commit_details::MAX_PATCH_BYTES - fixed - 1) / 2;
    auto under = patch_for(length);
    ASSERT_TRUE(under.has_value()) << under.error();
    std::size_t new_len = git_commit_details::MAX_PATCH_BYTES - fixed - length;
    auto exact = patch_for(new_len);
    ASSERT_TRUE(exact.has_value()) << exact.error();
    EXPECT_EQ(exact->size(), git_commit_details::MAX_PATCH_BYTES);
    // One byte more than fits beside the previous line: in the same example 100 + 999,951 +
    // 999,950 = 2,000,001. The limit itself is allowed and the first byte past it is not.
    auto over = patch_for(git_commit_details::MAX_PATCH_BYTES - fixed - new_len + 1);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "This file diff exceeds the 2 MB display limit. View it with Git locally.");
}

}  // namespace

}  // namespace git_commit_details_test
