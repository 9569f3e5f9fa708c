// The git runner: fixed options and environment, whole messages, repository discovery, and the
// child's session and standard input.

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "git/runner.hpp"
#include "git/status.hpp"
#include "git_fixture.hpp"

namespace git_runner_test {

namespace {

using namespace git_testing;

// Checks the git runner at three levels: the text functions that turn git's standard error into a
// message, the call that runs git in a repository, and the process layer that ends a child which
// no longer gets anywhere. Apart from the text functions, the tests run real git or sh processes
// on files under the fixture's tmp() folder. The pipe and device tests go through a
// DispatchProcess, where a blocked request must give way to one for a healthy repository. They
// first make a git_status call with a 60-second limit, so that start-up does not use up the
// one-second limits that follow.
class GitRunner : public GitFixture {};

TEST_F(GitRunner, ErrorLinesLoseTheirPrefixesAsAsked) {
    // Only the first line counts, and its carriage return goes too. A repeated prefix is removed
    // as often as it occurs. FatalThenError makes its two passes in that order and does not go
    // back: "error: fatal: x" has no "fatal: " in front at first, then loses "error: ", and so
    // ends as "fatal: x".
    struct Case {
        std::string line;
        git::Strip strip;
        std::string message;
    } cases[] = {
        {"fatal: fatal: x\r\nmore", git::Strip::Fatal, "x"},
        {"fatal: error: x", git::Strip::Fatal, "error: x"},
        {"fatal: error: error: x", git::Strip::FatalThenError, "x"},
        {"error: fatal: x", git::Strip::FatalThenError, "fatal: x"},
        {"fatal: x\n", git::Strip::Nothing, "fatal: x"},
    };
    for (const auto& c : cases) EXPECT_EQ(git::error_line(c.line, c.strip), c.message) << c.line;
}

// A message is git's (or a hook's) whole standard error from its first line that is not blank,
// leading "fatal: " removed, cut after MESSAGE_LINES lines with a line saying how many more.
TEST_F(GitRunner, FailureMessageIsTheWholeStandardErrorBounded) {
    // Both ends are included and each line ends with a line feed, so the expected messages cut the
    // last character or put the "more" line right after it.
    auto numbered = [](int from, int to) {
        std::string text;
        for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
        return text;
    };
    // None of these lines starts with "fatal: ", and the error sits in the middle. The message
    // must keep what the hook said before and after it, losing just the final line feed.
    const std::string hook =
        "check: running lint on 2 files\nsrc/a.c:3: trailing blank\n"
        "error: lint failed with 1 problem\nhint: run make fix\n"
        "warning: the lint cache is stale\nlint took 0.2 s\n";
    // The limit shows in the last three cases: 40 lines pass whole, 41 become 40 and "1 more
    // line", and 45 become 40 and "5 more lines", the blank lines at the end not being counted.
    // Blank lines in the middle stay. "error: " is kept, and so is a "fatal: " that is not on the
    // first line shown. Text with nothing but blank lines falls back to "git error".
    struct Case {
        std::string err;
        std::string message;
    } cases[] = {
        {"fatal: bad revision 'x'\nhint: more\n", "bad revision 'x'\nhint: more"},
        {"fatal: fatal: twice\n", "twice"},
        {"error: pathspec did not match\r\nsecond\n", "error: pathspec did not match\nsecond"},
        {"warning: careful\n", "warning: careful"},
        {"", "git error"},
        {"\n", "git error"},
        {"\nfatal: later\n", "later"},
        {"hint: first a hint\nfatal: then the reason\n", "hint: first a hint\nfatal: then the reason"},
        {"fatal: detected dubious ownership in repository at '/r'\nTo add an exception for this directory, call:\n"
         "\n\tgit config --global --add safe.directory /r\n",
         "detected dubious ownership in repository at '/r'\nTo add an exception for this directory, call:\n\n"
         "\tgit config --global --add safe.directory /r"},
        {"error: The destination you provided is not a full refname (i.e.,\nstarting with \"refs/\"). We tried.\n\n"
         "Neither worked.\nhint: The <src> part\nerror: failed to push some refs to '/r.git'\n",
         "error: The destination you provided is not a full refname (i.e.,\nstarting with \"refs/\"). We tried.\n\n"
         "Neither worked.\nhint: The <src> part\nerror: failed to push some refs to '/r.git'"},
        {"error: first\nfatal: second\n\n\n", "error: first\nfatal: second"},
        {hook, hook.substr(0, hook.size() - 1)},
        {numbered(1, 40), numbered(1, 40).substr(0, numbered(1, 40).size() - 1)},
        {numbered(1, 41), numbered(1, 40) + "\u2026and 1 more line"},
        {"fatal: " + numbered(1, 45) + "\n\n", numbered(1, 40) + "\u2026and 5 more lines"},
    };
    for (const auto& c : cases) {
        git::GitOutput output{256, "", c.err};
        EXPECT_EQ(git::failure_message(output), c.message) << c.err;
    }
}

TEST_F(GitRunner, OutputKeepsItsLineFeedAndFailuresGiveGitsLine) {
    fs::path repo = make_repo();
    auto branch = git::git(repo, {"symbolic-ref", "HEAD"});
    ASSERT_TRUE(branch.has_value()) << branch.error();
    // Successful output comes back untrimmed, so a caller that wants the bare name has to cut the
    // line feed itself.
    EXPECT_EQ(*branch, "refs/heads/main\n");
    auto missing = git::git(repo, {"rev-parse", "--verify", "--quiet", "nope^{commit}"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "git error");  // --quiet: git says nothing
    auto bad = git::git(repo, {"log", "nope"});
    ASSERT_FALSE(bad.has_value());
    // Only the start is compared, since the rest is git's advice. It shows that "fatal: " has been
    // removed.
    EXPECT_TRUE(bad.error().starts_with("ambiguous argument 'nope'")) << bad.error();
}

TEST_F(GitRunner, PathsAfterDoubleDashAreLiteral) {
    fs::path repo = make_repo();
    // Read as a pattern, a*b matches both names and the add would stage both. The "--" only ends
    // the options and does not switch patterns off, so the literal reading has to come from what
    // the runner sets for git.
    write(repo / "a*b", "1");
    write(repo / "axb", "2");
    ASSERT_TRUE(git::git(repo, {"add", "--", "a*b"}).has_value());
    EXPECT_EQ(must(repo, {"diff", "--cached", "--name-only"}), "a*b\n");
}

TEST_F(GitRunner, MissingGitIsReportedAndRepoLookupStillWorks) {
    fs::path repo = make_repo();
    // The repository is made before PATH is changed, while git can still be found. An empty folder
    // as the whole PATH then makes the spawn itself fail.
    fs::create_directories(tmp() / "empty-bin");
    ::setenv("PATH", (tmp() / "empty-bin").c_str(), 1);
    auto ran = git::git(repo, {"status"});
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error(), "git spawn failed: No such file or directory (os error 2)");
    // The lookup gives its answer with no git to run, so it must stay a plain walk over folders.
    // The full report does need git, and carries the spawn failure in its error field.
    EXPECT_EQ(git::find_repo(repo / "sub"), repo);
    auto report = git::full_report(repo).second;
    EXPECT_EQ(report.error, "git spawn failed: No such file or directory (os error 2)");
}

TEST_F(GitRunner, FindRepoLooksAtMostSevenFoldersUp) {
    fs::path repo = make_repo();
    fs::path deep = repo;
    // Each round goes one folder deeper. From d1/.../d7 the root is seven steps up and still
    // found; from d8 it is eight steps up and the answer is nullopt.
    for (int i = 1; i <= 8; ++i) {
        deep /= "d" + std::to_string(i);
        fs::create_directories(deep);
        if (i <= 7)
            EXPECT_EQ(git::find_repo(deep), repo) << i;
        else
            EXPECT_EQ(git::find_repo(deep), std::nullopt);
    }
    // A ".git" file (linked worktree, submodule) marks a root as well; a dangling link does not.
    write(tmp() / "linked" / ".git", "gitdir: /nowhere\n");
    // The starting folder is looked at as well. The presence of the file is enough: the folder
    // named after "gitdir:" does not have to exist.
    EXPECT_EQ(git::find_repo(tmp() / "linked"), tmp() / "linked");
    fs::create_directories(tmp() / "dangling");
    fs::create_symlink(tmp() / "missing", tmp() / "dangling" / ".git");
    EXPECT_EQ(git::find_repo(tmp() / "dangling"), std::nullopt);
}

TEST_F(GitRunner, ChildHasItsOwnSessionAndEmptyInput) {
    // Without its own session a child could open the controlling terminal and wait there for a
    // password; with standard input inherited it could wait on the parent's input.
    auto out = git::process::run("sh", {"-c", "cat; echo \"$$ $(cut -d' ' -f6 /proc/$$/stat)\"; tty || true"});
    ASSERT_TRUE(out.has_value());
    // The first line holds the shell's pid and field 6 of its stat file, which is the session id.
    // It can only come first because cat ends at once on empty input and prints nothing.
    auto words = out->out.substr(0, out->out.find('\n'));
    auto space = words.find(' ');
    // The leader of a session has a session id equal to its own pid, so equal words prove that the
    // child started a new one.
    EXPECT_EQ(words.substr(0, space), words.substr(space + 1)) << "session id differs from the child's pid";
    EXPECT_NE(std::to_string(::getsid(0)), words.substr(space + 1));
    EXPECT_NE(out->out.find("not a tty"), std::string::npos);
}

// The stall bound ends a child that waits on something that will not come, and only such a child:
// one that computes silently or keeps reporting progress runs to its end.
TEST_F(GitRunner, OnlyChildrenThatDoNothingAreEnded) {
    fs::path repo = make_repo();
    commit_file(repo, "f", "x");
    // The commit comes first because git has to write a real index for it. After the swap, git
    // status blocks while opening the index, as no process ever opens the pipe for writing.
    fs::remove(repo / ".git" / "index");
    ASSERT_EQ(::mkfifo((repo / ".git" / "index").c_str(), 0600), 0);
    struct Case {
        std::string name, program;
        std::vector<std::string> args;
        // The two cases that are not stalled both last about 4 seconds, twice the bound used
        // below. One is silent but uses processor time; the other writes every 0.4 seconds, ending
        // in a carriage return, so progress cannot be judged by whole lines.
        bool stalled;
        // Set when a process is stuck opening a named pipe, even a helper further down, as with
        // the first cat in "cat pipe | cat". Reading a silent pipe that is already open, as in
        // "sleep 30 | cat", stalls without setting it.
        bool opening_pipe = false;
        bool reading_device = false;
    } cases[] = {
        {"git waiting on a named pipe", "git", {"-C", repo.string(), "status"}, true, true},
        {"a helper of a child waiting on a named pipe",
         "sh",
         {"-c", "cat '" + (repo / ".git" / "index").string() + "' | cat; echo done"},
         true,
         true},
        {"a helper of a child reading a terminal", "sh", {"-c", "cat /dev/ptmx | cat; echo done"}, true, false, true},
        {"a child that sleeps in silence", "sh", {"-c", "sleep 30"}, true},
        {"a child reading a silent pipe", "sh", {"-c", "sleep 30 | cat"}, true},
        {"a child that computes in silence",
         "sh",
         {"-c", "end=$(($(date +%s) + 4)); while [ \"$(date +%s)\" -lt \"$end\" ]; do :; done"},
         false},
        {"a child that prints progress lines in place",
         "sh",
         {"-c", "for i in 1 2 3 4 5 6 7 8 9 10; do printf 'Receiving objects: %d%%\\r' \"$i\" >&2; sleep 0.4; done"},
         false},
    };
    for (const auto& c : cases) {
        auto began = std::chrono::steady_clock::now();
        auto out = git::process::run(c.program, c.args, {}, std::chrono::milliseconds(2000));
        auto took = std::chrono::steady_clock::now() - began;
        // A child that was ended is still a value, with the reason in its flags. A caller must
        // look at those and not only at has_value().
        ASSERT_TRUE(out.has_value()) << c.name;
        EXPECT_EQ(out->stalled, c.stalled) << c.name;
        EXPECT_EQ(out->opening_pipe, c.opening_pipe) << c.name;
        EXPECT_EQ(out->reading_device, c.reading_device) << c.name;
        if (c.stalled) {
            // The limit is well under the 30 seconds of the sleeping cases, so a child that simply
            // ran to its end cannot pass.
            EXPECT_LT(took, std::chrono::seconds(15)) << c.name;
        } else {
            EXPECT_TRUE(out->success()) << c.name << ": " << out->err;
        }
    }
    // The pipe must still be there after the runs, which shows that none of them put an ordinary
    // index in its place.
    struct stat info;
    ASSERT_EQ(::stat((repo / ".git" / "index").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A named pipe where git opens a file the guard does not look at (an object, a working-tree
// ".gitignore") ends the run at once: git holds the one git lock while it waits, so every other
// repository would wait with it.
TEST_F(GitRunner, ARunWaitingToOpenAPipeEndsAtOnce) {
    fs::path healthy = make_repo("healthy");
    commit_file(healthy, "h.txt", "one\n");
    write(healthy / "h.txt", "two\n");
    // A loose object lies in a folder named by the first two digits of its id, in a file named by
    // the other 38: "ab12..." is objects/ab/12.... Taking 40 characters also drops the line feed.
    auto object_of_head = [](const fs::path& repo) {
        std::string id = must(repo, {"rev-parse", "HEAD"}).substr(0, 40);
        return repo / ".git" / "objects" / id.substr(0, 2) / id.substr(2);
    };
    struct Case {
        std::string name;
        std::function<fs::path(const fs::path&)> pipe_at;  // in a repository with one commit
    } cases[] = {
        {"the commit HEAD names", object_of_head},
        {"a working-tree .gitignore", [](const fs::path& repo) { return repo / ".gitignore"; }},
    };
    testing_shell::DispatchProcess process;
    ASSERT_EQ(process.call("git_status", {{"root", healthy.string()}}, std::chrono::seconds(60))["ok"]["error"],
              nullptr);
    int n = 0;
    for (const auto& c : cases) {
        fs::path repo = make_repo("piped-" + std::to_string(n++));
        commit_file(repo, "f.txt", "one\n");
        fs::path pipe = c.pipe_at(repo);
        // mkfifo fails on a path that exists, so the object has to go first. For .gitignore there
        // is nothing to remove, which fs::remove accepts.
        fs::remove(pipe);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << c.name;
        auto asked = process.call("git_status", {{"root", repo.string()}}, std::chrono::seconds(1));
        // If the blocked git were still alive and holding the lock, this call would run into its
        // limit.
        auto other = process.call("git_status", {{"root", healthy.string()}}, std::chrono::seconds(1));
        EXPECT_EQ(asked["ok"], nlohmann::json({{"files", nlohmann::json::array()}, {"error", git::PIPE_WAIT}}))
            << c.name << ": " << asked;
        EXPECT_EQ(other["ok"]["error"], nullptr) << c.name << ": " << other;
        EXPECT_EQ(other["ok"]["files"].size(), 1u) << c.name;
    }
}

// A repository's own config may name, as a file git reads, a device that opens for anyone and never
// delivers a byte. The run ends at once, and another repository's status asked meanwhile answers.
TEST_F(GitRunner, ARunReadingADeviceEndsAtOnce) {
    fs::path healthy = make_repo("healthy");
    commit_file(healthy, "h.txt", "one\n");
    write(healthy / "h.txt", "two\n");
    struct Case {
        std::string key, command;
        nlohmann::json args;  // "root" is added
    } cases[] = {
        {"core.attributesFile", "git_status", nlohmann::json::object()},
        {"diff.orderFile", "git_diff", {{"path", "f.txt"}, {"kind", "unstaged"}}},
        {"mailmap.file", "git_log", {{"max", 10}}},
    };
    testing_shell::DispatchProcess process;
    ASSERT_EQ(process.call("git_status", {{"root", healthy.string()}}, std::chrono::seconds(60))["ok"]["error"],
              nullptr);
    int id = 1000;
    for (auto& c : cases) {
        fs::path repo = make_repo("device-" + std::to_string(id));
        commit_file(repo, "f.txt", "one\n");
        // The change gives git_diff an unstaged difference to work on, made before the config
        // names the device.
        write(repo / "f.txt", "two\n");
        must(repo, {"config", c.key, "/dev/ptmx"});
        c.args["root"] = repo.string();
        // Ids go up in pairs, 1000 and 1001, then 1002 and 1003, so an answer cannot be mistaken
        // for one from an earlier case.
        const int asked = id++, other = id++;
        process.send({{"id", asked}, {"cmd", c.command}, {"args", c.args}});
        // Sent before the first answer is read, so that both requests are under way together. The
        // answers are then picked out by id.
        process.send({{"id", other}, {"cmd", "git_status"}, {"args", {{"root", healthy.string()}}}});
        auto answered = process.answer(asked, std::chrono::seconds(1));
        auto status = process.answer(other, std::chrono::seconds(1));
        ASSERT_TRUE(answered && status) << c.key;
        // git_status reports a failure inside its "ok" report, while git_diff and git_log answer
        // with "err".
        const nlohmann::json& ended = c.command == "git_status" ? (*answered)["ok"]["error"] : (*answered)["err"];
        EXPECT_EQ(ended, git::DEVICE_WAIT) << c.key << ": " << *answered;
        EXPECT_EQ((*status)["ok"]["error"], nullptr) << c.key << ": " << *status;
        EXPECT_EQ((*status)["ok"]["files"].size(), 1u) << c.key;
    }
}

TEST_F(GitRunner, OneGitChildAtATime) {
    fs::path repo = make_repo();
    // Each child takes a mark folder (mkdir is atomic), lingers, and notes any overlap it saw.
    fs::path mark = tmp() / "running", overlap = tmp() / "overlap";
    // An alias that starts with "!" runs as a shell command. If the folder already exists, another
    // child is running and the overlap file is written. The closing "true" keeps the exit status
    // at 0, so a failure counted below comes from the run and not from the script.
    std::string script = "!mkdir '" + mark.string() + "' 2>/dev/null || touch '" + overlap.string() +
                         "'; sleep 0.02; rmdir '" + mark.string() + "' 2>/dev/null; true";
    std::vector<std::thread> threads;
    // Four threads add to this count, so it is atomic; it is read after all of them are joined.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i)
                if (!git::git(repo, {"-c", "alias.probe=" + script, "probe"})) ++failures;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(fs::exists(overlap));
}

TEST_F(GitRunner, RepoRootCommandAnswersTheRootOrNull) {
    fs::path repo = make_repo();
    fs::create_directories(repo / "a" / "b");
    fs::create_directories(tmp() / "outside");
    auto answers = dispatch({{"git_repo_root", {{"root", (repo / "a" / "b").string()}}},
                             {"git_repo_root", {{"root", (tmp() / "outside").string()}}}});
    EXPECT_EQ(answers[0], ok(repo.string()));
    // A folder outside any repository is a normal answer of null, not an error.
    EXPECT_EQ(answers[1], ok(nullptr));
}

}  // namespace

}  // namespace git_runner_test
