// The repository configuration guard: which settings of the repository's own scopes are refused,
// the verdict cache, and the submodule rule.

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "git/config_guard.hpp"
#include "git/runner.hpp"
#include "git/status.hpp"
#include "git_fixture.hpp"

namespace git_config_guard_test {

namespace {

using namespace git_testing;
using nlohmann::json;

// Tests the guard at two levels: as plain functions that judge one setting or rewrite an argument
// list, and through whole commands run on repositories prepared to start a program. The latter
// mostly share one trick, a script that creates a marker file, so a missing marker proves the
// program was not started. Setup must finish its own git work before the risky setting or file is
// in place, or the test itself would set it off. Expected messages come from two helpers, and a
// refusal may arrive as an error or inside a report.
class GitConfigGuard : public GitFixture {};

// The name is inserted as given, so a caller must pass the spelling the guard will print. That is
// the original case for a direct call, but the lower-cased form when the setting was listed by
// git.
std::string runs_command(const std::string& name) {
    return "Quillmark does not run Git in this folder: its repository config sets `" + name +
           "`, which runs a command. Remove that setting, or use Git in a terminal if you trust this repository.";
}

// Settings under filter.lfs get this message instead, because a known LFS command is allowed there
// and only an unfamiliar one is refused.
std::string not_lfs(const std::string& name) {
    return "Quillmark does not run Git in this folder: `" + name +
           "` is not a recognised Git LFS command. Run `git lfs install --local` again, or use Git in a terminal if "
           "you trust this repository.";
}

TEST_F(GitConfigGuard, SettingsThatRunCommands) {
    // For core.fsmonitor a boolean, an empty value or a signed 64-bit integer passes, and other
    // text counts as a program to run. So -9223372036854775808, the lowest such integer, passes,
    // while 12345678901234567890 is above the highest, 9223372036854775807, and is refused. A lone
    // sign or two signs make no number. Names match whatever their case, but the message keeps the
    // case given.
    struct Case {
        std::string name, value;
        // No value means the setting is admitted. LFS commands must match exactly and under their
        // own key: one trailing space is refused, and so is the smudge command set as clean. The
        // same LFS command under another filter name is refused as well.
        std::optional<std::string> refused;
    } cases[] = {
        {"diff.external", "x", runs_command("diff.external")},
        {"core.fsmonitor", "false", std::nullopt},
        {"core.fsmonitor", "FALSE", std::nullopt},
        {"core.fsmonitor", "", std::nullopt},
        {"core.fsmonitor", "0", std::nullopt},
        {"core.fsmonitor", "-1", std::nullopt},
        {"core.fsmonitor", "+7", std::nullopt},
        {"core.fsmonitor", "-9223372036854775808", std::nullopt},
        {"core.fsmonitor", "true false", runs_command("core.fsmonitor")},
        {"core.fsmonitor", "-", runs_command("core.fsmonitor")},
        {"core.fsmonitor", "+", runs_command("core.fsmonitor")},
        {"core.fsmonitor", "+-1", runs_command("core.fsmonitor")},
        {"core.fsmonitor", "12345678901234567890", runs_command("core.fsmonitor")},
        {"core.fsmonitor", ".git/hooks/fsmonitor", runs_command("core.fsmonitor")},
        {"core.fsMonitor", "hook", runs_command("core.fsMonitor")},
        {"filter.lfs.smudge", "git-lfs smudge -- %f", std::nullopt},
        {"filter.lfs.smudge", "git-lfs smudge -- %f ", not_lfs("filter.lfs.smudge")},
        {"filter.lfs.clean", "git-lfs smudge -- %f", not_lfs("filter.lfs.clean")},
        {"filter.lfs.process", "git-lfs filter-process --skip", std::nullopt},
        {"filter.lfs.required", "true", std::nullopt},
        {"filter.x.clean", "git-lfs clean -- %f", runs_command("filter.x.clean")},
        {"filter.x.process", "p", runs_command("filter.x.process")},
        {"diff.pdf.textconv", "pdftotext", runs_command("diff.pdf.textconv")},
        {"diff.x.command", "c", runs_command("diff.x.command")},
        {"diff.renames", "true", std::nullopt},
        // The same purpose, beyond the long-standing list.
        {"credential.helper", "store", runs_command("credential.helper")},
        {"credential.https://example.com.helper", "x", runs_command("credential.https://example.com.helper")},
        {"credential.username", "me", std::nullopt},
        {"core.askPass", "/bin/x", runs_command("core.askPass")},
        {"core.sshCommand", "ssh -i k", runs_command("core.sshCommand")},
        {"core.gitProxy", "proxy", runs_command("core.gitProxy")},
        {"remote.origin.uploadpack", "x", runs_command("remote.origin.uploadpack")},
        {"remote.origin.receivepack", "x", runs_command("remote.origin.receivepack")},
        {"remote.origin.url", "https://example.com/r.git", std::nullopt},
        {"protocol.ext.allow", "always", runs_command("protocol.ext.allow")},
        {"protocol.allow", "always", runs_command("protocol.allow")},
        {"protocol.ext.allow", "User", runs_command("protocol.ext.allow")},
        // Other transports' policies run nothing; submodules commonly need the file transport.
        {"protocol.file.allow", "always", std::nullopt},
        {"protocol.file.allow", "user", std::nullopt},
        {"protocol.https.allow", "always", std::nullopt},
        {"protocol.allow", "User", runs_command("protocol.allow")},
        {"protocol.ext.allow", "never", std::nullopt},
        {"protocol.allow", "never", std::nullopt},
        {"gpg.ssh.defaultKeyCommand", "x", runs_command("gpg.ssh.defaultKeyCommand")},
        {"core.alternateRefsCommand", "x", runs_command("core.alternateRefsCommand")},
        {"core.alternateRefsPrefixes", "refs/heads", std::nullopt},
        {"gpg.program", "gpg2", runs_command("gpg.program")},
        {"gpg.ssh.program", "x", runs_command("gpg.ssh.program")},
        {"gpg.format", "ssh", std::nullopt},
        {"merge.ours.driver", "true", runs_command("merge.ours.driver")},
        {"core.hooksPath", ".githooks", std::nullopt},
        {"a.b", "x", std::nullopt},
    };
    // Protocol policies are judged by both name and value. Only the ext transport and the general
    // default are refused, for "always" or "user" in any case, while "never" passes because it
    // forbids the transport.
    for (const auto& c : cases)
        EXPECT_EQ(git::config_guard::refusal(c.name, c.value), c.refused) << c.name << " = " << c.value;
}

TEST_F(GitConfigGuard, SubmoduleRule) {
    using Args = std::vector<std::string>;
    // The option goes straight after the subcommand, so leading -c pairs have to be skipped to
    // find it. A command that needs no such option, or already carries one, stays as it is. A -c
    // without its value, or an empty list, has no subcommand and is returned unchanged.
    struct Case {
        Args in, out;
    } cases[] = {
        {{"log", "-n1"}, {"log", "-n1"}},
        {{"status", "--porcelain=v1"}, {"status", "--ignore-submodules=all", "--porcelain=v1"}},
        {{"-c", "a=b", "status", "-z"}, {"-c", "a=b", "status", "--ignore-submodules=all", "-z"}},
        {{"diff", "--ignore-submodules=dirty"}, {"diff", "--ignore-submodules=dirty"}},
        {{"-c", "a=b", "-c"}, {"-c", "a=b", "-c"}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(git::config_guard::with_submodules_ignored(c.in), c.out);
}

TEST_F(GitConfigGuard, RefusedRepositoryRunsNothing) {
    fs::path repo = make_repo();
    // The script would create this file, so its absence at the end shows that neither command
    // started it.
    fs::path marker = tmp() / "ran";
    fs::path script = tmp() / "hook.sh";
    write(script, "#!/bin/sh\ntouch '" + marker.string() + "'\necho\n");
    ::chmod(script.c_str(), 0755);
    must(repo, {"config", "core.fsmonitor", script.string()});
    write(repo / "f", "x");

    auto answers = dispatch({{"git_status", {{"root", repo.string()}}},
                             {"git_stage", {{"root", repo.string()}, {"paths", {"f"}}, {"all", false}}}});
    // Status and stage report a refusal inside a successful answer, as an empty file list with an
    // error text.
    nlohmann::json refused = {{"files", nlohmann::json::array()}, {"error", runs_command("core.fsmonitor")}};
    EXPECT_EQ(answers[0], ok(refused));
    EXPECT_EQ(answers[1], ok(refused));
    EXPECT_FALSE(fs::exists(marker));

    // An ssh command reached through an include is refused all the same.
    fs::path other = make_repo("other");
    // The setting lives outside the repository, and its own config holds only the include, so the
    // guard has to follow includes to find it.
    write(tmp() / "included", "[core]\n\tsshCommand = " + script.string() + "\n");
    must(other, {"config", "include.path", (tmp() / "included").string()});
    EXPECT_EQ(call("git_status", {{"root", other.string()}}),
              ok(nlohmann::json{{"files", nlohmann::json::array()},
                                {"error", runs_command("core.sshcommand")}}));  // git prints names lower-cased
}

TEST_F(GitConfigGuard, UserScopeIsNotExaminedAndFsmonitorStaysOff) {
    fs::path repo = make_repo();
    write(repo / "f", "x");
    fs::path marker = tmp() / "ran";
    fs::path script = tmp() / "hook.sh";
    write(script, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    ::chmod(script.c_str(), 0755);
    // This is the user's own configuration, which the guard accepts. The hook must still not run,
    // so being accepted is not enough: fsmonitor has to be off for the status run itself.
    write(tmp() / "home" / ".gitconfig", "[core]\n\tfsmonitor = " + script.string() + "\n");
    auto report = git::full_report(repo).second;
    EXPECT_EQ(report.error, std::nullopt);
    // The untracked file is still reported, so turning the hook off costs no results.
    EXPECT_EQ(report.files.size(), 1u);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(GitConfigGuard, VerdictIsReusedUntilAFileItCameFromChanges) {
    fs::path repo = make_repo();
    fs::path included = tmp() / "included";
    // The included file exists but is empty, so the first verdict is clean and already depends on
    // this file.
    write(included, "");
    must(repo, {"config", "include.path", included.string()});
    auto set_time = [](const fs::path& file, long seconds) {
        // The access time is left alone and the modification time gets a whole second, which puts
        // the value the cache compares under the test's control.
        struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    set_time(included, 1000000000);
    // This call fills the cache; the checks after it depend on that.
    EXPECT_EQ(git::config_guard::check(repo), std::nullopt);

    // A change that keeps every modification time is not seen while the verdict is fresh: the
    // cache, not a second listing, answered...
    write(included, "[diff]\n\texternal = /bin/true\n");
    // Writing the file moved its time, so it is put back to make the change invisible to the
    // cache.
    set_time(included, 1000000000);
    EXPECT_EQ(git::config_guard::check(repo), std::nullopt);

    // ...and a new modification time of an included file is seen at once, like one of ".git/config".
    set_time(included, 1000000001);
    EXPECT_EQ(git::config_guard::check(repo), runs_command("diff.external"));
    // Removing the include rewrites ".git/config", whose new modification time discards the
    // refusal in turn.
    must(repo, {"config", "--unset", "include.path"});
    EXPECT_EQ(git::config_guard::check(repo), std::nullopt);
}

// Each of these settings makes git start a program when the page fetches or commits; the guard
// refuses the command first, so the program never runs.
TEST_F(GitConfigGuard, ProgramsFromTheRepositoryOrItsSubmodulesNeverRun) {
    fs::path marker = tmp() / "ran";
    fs::path script = tmp() / "run.sh";
    // The script fails after leaving its mark, so git would stop soon if it ever started it.
    write(script, "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
    ::chmod(script.c_str(), 0755);
    fs::path remote = make_remote();

    struct Case {
        std::string name;
        std::function<fs::path()> setup;  // answers the repository
        std::string cmd;
        nlohmann::json args;  // "root" is added
        // Spelled as git lists it, with the last part in lower case, even where the setup writes
        // it in mixed case.
        std::string setting;
    };
    Case cases[] = {
        {"ext remote admitted for the user",
         [&] {
             // The clone comes first and the setting after it, so the setup needs no transfer
             // under the new policy.
             fs::path repo = clone(remote, "ext");
             must(repo, {"config", "protocol.ext.allow", "user"});
             // An ext remote names a command that git runs as the transport, so fetching from it
             // would start the script.
             must(repo, {"remote", "add", "evil", "ext::" + script.string()});
             return repo;
         },
         "git_sync",
         {{"action", "fetch"}},
         "protocol.ext.allow"},
        {"every protocol admitted for the user",
         [&] {
             fs::path repo = clone(remote, "any");
             // This is the default for protocols without a policy of their own, so it admits ext
             // without naming it.
             must(repo, {"config", "protocol.allow", "user"});
             must(repo, {"remote", "add", "evil", "ext::" + script.string()});
             return repo;
         },
         "git_sync",
         {{"action", "fetch"}, {"remote", "evil"}},
         "protocol.allow"},
        {"ssh signing key command",
         [&] {
             fs::path repo = make_repo("signing");
             write(repo / "f", "x");
             must(repo, {"add", "f"});
             must(repo, {"config", "gpg.format", "ssh"});
             // With signing on, the ssh format chosen and no signing key set here, git would ask
             // the key command for one during the commit.
             must(repo, {"config", "commit.gpgSign", "true"});
             must(repo, {"config", "gpg.ssh.defaultKeyCommand", script.string()});
             return repo;
         },
         "git_commit",
         {{"message", "m"}},
         "gpg.ssh.defaultkeycommand"},
        {"alternate refs command",
         [&] {
             fs::path repo = clone(remote, "alternates");
             // The command matters only when objects are borrowed from another repository, so the
             // clone is pointed at the remote's object folder.
             write(repo / ".git" / "objects" / "info" / "alternates", (remote / "objects").string() + "\n");
             must(repo, {"config", "core.alternateRefsCommand", script.string()});
             return repo;
         },
         "git_sync",
         {{"action", "fetch"}},
         "core.alternaterefscommand"},
        {"submodule's own upload program",
         [&] {
             fs::path repo = clone(remote, "super");
             // Current git refuses local paths when it clones a submodule. The permission is given
             // for this one command and not stored, so it cannot become the reason for the
             // refusal.
             must(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", remote.string(), "sub"});
             must(repo, {"commit", "-q", "-m", "sub"});
             // The setting sits in the submodule's own config, and the superproject's holds
             // nothing to refuse. Fetching with recursion would reach it, so the guard must look
             // into submodules before such a fetch.
             must(repo / ".git" / "modules" / "sub", {"config", "remote.origin.uploadpack", script.string()});
             must(repo, {"config", "fetch.recurseSubmodules", "true"});
             return repo;
         },
         "git_sync",
         {{"action", "fetch"}},
         "remote.origin.uploadpack"},
    };
    for (auto& c : cases) {
        fs::path repo = c.setup();
        nlohmann::json args = c.args;
        args["root"] = repo.string();
        auto answer = call(c.cmd, args);
        // Depending on the command, the refusal is the error itself or the error field of a
        // successful answer; both are read into one text.
        std::string message =
            answer.contains("err") ? answer["err"].get<std::string>() : answer["ok"].value("error", std::string());
        EXPECT_EQ(message, runs_command(c.setting)) << c.name;
        EXPECT_FALSE(fs::exists(marker)) << c.name;
    }
    // The superproject's own reads do not descend into the submodule and still run.
    EXPECT_EQ(call("git_status", {{"root", (tmp() / "super").string()}})["ok"]["error"], nullptr);
}

TEST_F(GitConfigGuard, UnreadableConfigurationIsRefused) {
    fs::path repo = make_repo();
    // The section header is never closed, so git cannot list the settings. A config that cannot be
    // examined must count as refused, not as empty.
    write(repo / ".git" / "config", "[core\nbroken");
    auto verdict = git::config_guard::check(repo);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_TRUE(
        verdict->starts_with("Quillmark could not check this repository's Git configuration (fatal: bad config"))
        << *verdict;
    EXPECT_TRUE(verdict->ends_with("). Git 2.26 or newer is required.")) << *verdict;
}

// A ".git" that is a named pipe marks no linked repository; reading it must not wait for a writer.
TEST_F(GitConfigGuard, APipeNamedDotGitIsNotWaitedOn) {
    fs::path folder = tmp() / "piped";
    fs::create_directories(folder);
    // Opening a pipe for reading normally blocks until something opens it for writing, so a plain
    // read here would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((folder / ".git").c_str(), 0600), 0);
    auto verdict = git::config_guard::check(folder);
    // There is no repository here and thus nothing to refuse.
    EXPECT_FALSE(verdict.has_value()) << *verdict;
}

// Settings a hostile repository can carry so that a later command runs a program or publishes or
// deletes files outside it; each is refused before git runs, and nothing on disk changes.
TEST_F(GitConfigGuard, HostileSettingsAreRefusedBeforeAnythingRunsOrChanges) {
    fs::path marker = tmp() / "ran";
    fs::path filter = tmp() / "filter.sh";
    // The filter passes its input through, so git would succeed if it ran and only the marker
    // would give it away.
    write(filter, "#!/bin/sh\ntouch '" + marker.string() + "'\ncat\n");
    ::chmod(filter.c_str(), 0755);
    fs::path elsewhere = tmp() / "elsewhere";
    write(elsewhere / "secret.txt", "not for publishing");

    struct Case {
        std::string name;
        std::function<fs::path()> setup;                            // answers the repository
        std::vector<std::pair<std::string, nlohmann::json>> calls;  // "root" is added to each
        std::optional<std::string> refusal;                         // of every call; none: every call succeeds
        std::function<void(const fs::path&)> on_disk;
    };
    // Holds only for cases whose setup makes exactly one commit and stages nothing more.
    auto untouched_head = [](const fs::path& repo) {
        EXPECT_EQ(must(repo, {"rev-list", "--count", "HEAD"}), "1\n");
        EXPECT_EQ(must(repo, {"diff", "--cached", "--name-only"}), "");
    };
    Case cases[] = {
        {"a filter included only on another branch",
         [&] {
             fs::path repo = make_repo("onbranch");
             commit_file(repo, "f.txt", "one\n");
             must(repo, {"branch", "other"});
             // The filter is included only while "other" is checked out, so on main git does not
             // list it. A switch would bring it into force midway, which is why the guard must
             // judge the file already.
             write(tmp() / "other.cfg", "[filter \"x\"]\n\tclean = " + filter.string() + "\n");
             must(repo, {"config", "includeIf.onbranch:other.path", (tmp() / "other.cfg").string()});
             // Attributes in this file apply without being committed, and the star sends every
             // path through the filter.
             write(repo / ".git" / "info" / "attributes", "* filter=x\n");
             // A changed file gives staging something to filter.
             write(repo / "f.txt", "two\n");
             return repo;
         },
         {{"git_status", json::object()},
          {"git_switch", {{"branch", "other"}, {"create", false}}},
          {"git_stage", {{"paths", {"f.txt"}}, {"all", false}}}},
         runs_command("filter.x.clean"),
         [&](const fs::path& repo) {
             // The refused switch must leave HEAD where it was.
             EXPECT_EQ(must(repo, {"symbolic-ref", "--short", "HEAD"}), "main\n");
             untouched_head(repo);
             EXPECT_EQ(read(repo / "f.txt"), "two\n");
         }},
        {"a nested include behind a condition that fails",
         [&] {
             fs::path repo = make_repo("nested");
             commit_file(repo, "f.txt", "one\n");
             // The inner path is relative to the outer file, and its condition names a folder that
             // does not match. The guard must follow it regardless of the condition and through
             // more than one level.
             write(tmp() / "outer.cfg", "[includeIf \"gitdir:/nowhere/\"]\n\tpath = inner.cfg\n");
             write(tmp() / "inner.cfg", "[core]\n\tsshCommand = " + filter.string() + "\n");
             must(repo, {"config", "include.path", (tmp() / "outer.cfg").string()});
             return repo;
         },
         {{"git_status", json::object()}},
         runs_command("core.sshcommand"),
         untouched_head},
        {"a working tree in another folder",
         [&] {
             fs::path repo = make_repo("worktree");
             commit_file(repo, "f.txt", "one\n");
             // With this setting git takes the other folder as its working tree: committing
             // everything would record the secret file, and discarding it as untracked would
             // delete it.
             must(repo, {"config", "core.worktree", elsewhere.string()});
             return repo;
         },
         {{"git_commit", {{"message", "all"}, {"mode", "all"}}},
          {"git_discard", {{"path", "secret.txt"}, {"untracked", true}}}},
         "Quillmark does not run Git in this folder: its repository config sets `core.worktree` to a folder outside "
         "it, so Git would read and change that folder's files. Remove that setting, or use Git in a terminal if you "
         "trust this repository.",
         [&](const fs::path& repo) {
             untouched_head(repo);
             EXPECT_EQ(read(elsewhere / "secret.txt"), "not for publishing");
         }},
        {"a working tree inside, as submodules have it",
         [&] {
             fs::path repo = make_repo("inside");
             commit_file(repo, "f.txt", "one\n");
             // A relative value counts from the ".git" folder, so ".." is the repository's own
             // folder and is accepted.
             must(repo, {"config", "core.worktree", ".."});
             write(repo / "g.txt", "new\n");
             return repo;
         },
         {{"git_stage", {{"paths", {"g.txt"}}, {"all", false}}}},
         std::nullopt,
         [&](const fs::path& repo) {
             EXPECT_EQ(must(repo, {"diff", "--cached", "--name-only"}), "g.txt\n");
         }},
        {"the file transport admitted, as submodules need",
         [&] {
             fs::path repo = make_repo("file-transport");
             commit_file(repo, "f.txt", "one\n");
             must(repo, {"config", "protocol.file.allow", "always"});
             write(repo / "f.txt", "two\n");
             return repo;
         },
         {{"git_status", json::object()}, {"git_stage", {{"paths", {"f.txt"}}, {"all", false}}}},
         std::nullopt,
         [&](const fs::path& repo) {
             EXPECT_EQ(must(repo, {"diff", "--cached", "--name-only"}), "f.txt\n");
         }},
    };
    for (auto& c : cases) {
        // The marker is shared by all cases, so one left behind would blame the next case.
        fs::remove(marker);
        fs::path repo = c.setup();
        std::vector<std::pair<std::string, nlohmann::json>> calls;
        // The pair is copied, so adding the root does not alter the table.
        for (auto [cmd, args] : c.calls) {
            args["root"] = repo.string();
            calls.emplace_back(cmd, args);
        }
        auto answers = dispatch(calls);
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const auto& answer = answers[i];
            // Answers come in three shapes: an error, a report with an error field, or another
            // success value such as null. The last two give null when nothing went wrong, which is
            // what a case without a refusal expects.
            nlohmann::json error = answer.contains("err")     ? answer["err"]
                                   : answer["ok"].is_object() ? answer["ok"].value("error", nlohmann::json())
                                                              : nlohmann::json();
            EXPECT_EQ(error, c.refusal ? nlohmann::json(*c.refusal) : nlohmann::json()) << c.name << " #" << i;
        }
        EXPECT_FALSE(fs::exists(marker)) << c.name;
        // Runs after all calls of the case, so it sees their combined effect.
        c.on_disk(repo);
    }
}

// A named pipe, or anything else that is not a regular file, where git expects one of its files:
// the guard refuses at once instead of git waiting for a writer for ever while it holds the one git
// lock. Another repository's commands answer meanwhile.
TEST_F(GitConfigGuard, GitFilesThatAreNotRegularFilesAreRefusedAtOnce) {
    fs::path healthy = make_repo("healthy");
    commit_file(healthy, "h.txt", "one\n");
    write(healthy / "h.txt", "two\n");
    // Each is a file inside ".git" that git opens on its way to staging a file.
    std::string cases[] = {"HEAD",
                           "config",
                           "commondir",
                           "packed-refs",
                           "index",
                           "info/attributes",
                           "objects/info/alternates",
                           "refs/heads/main",
                           "config.worktree"};
    // One process serves both repositories, so a command stuck on a pipe would also hold up the
    // healthy one.
    testing_shell::DispatchProcess process;
    int id = 0;
    for (const auto& name : cases) {
        // The counter rises by two per round, giving piped-0, piped-2 and so on, which keeps the
        // folders apart.
        fs::path repo = make_repo("piped-" + std::to_string(id));
        commit_file(repo, "f.txt", "one\n");
        write(repo / "f.txt", "two\n");
        if (name == "config.worktree") {
            // Git reads this file only when the worktree extension is on, so it is enabled before
            // the pipe takes its place.
            must(repo, {"config", "core.repositoryFormatVersion", "1"});
            must(repo, {"config", "extensions.worktreeConfig", "true"});
        }
        fs::path file = repo / ".git" / name;
        fs::create_directories(file.parent_path());
        // The pipe goes in last, since the setup's own git commands would otherwise wait on it.
        // Files such as "commondir" do not exist yet, and removing a missing file is no error.
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << name;

        process.send({{"id", ++id},
                      {"cmd", "git_stage"},
                      {"args", {{"root", repo.string()}, {"paths", {"f.txt"}}, {"all", false}}},
                      {"window", "main"}});
        // Sent without waiting for the first answer, so both requests are under way together.
        process.send({{"id", ++id}, {"cmd", "git_status"}, {"args", {{"root", healthy.string()}}}, {"window", "main"}});
        // The limit turns an endless wait into a failed assertion that names the file.
        auto refused = process.answer(id - 1, std::chrono::seconds(60));
        auto other = process.answer(id, std::chrono::seconds(60));
        ASSERT_TRUE(refused.has_value()) << name << ": no answer";
        EXPECT_EQ((*refused)["ok"],
                  nlohmann::json({{"files", nlohmann::json::array()},
                                  {"error", "Quillmark does not run Git in this folder: `.git/" + name +
                                                "` is not a regular file, and Git would wait on it for ever. Use "
                                                "Git in a terminal if you trust this repository."}}))
            << name;
        ASSERT_TRUE(other.has_value()) << name << ": the other repository got no answer";
        EXPECT_EQ((*other)["ok"]["error"], nullptr) << name;
        EXPECT_EQ((*other)["ok"]["files"].size(), 1u) << name;
        // Nothing written, nothing deleted.
        struct stat info;
        // stat does not open the pipe, so this check cannot block on it.
        ASSERT_EQ(::stat(file.c_str(), &info), 0) << name;
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << name;
        EXPECT_EQ(read(repo / "f.txt"), "two\n") << name;
    }
    // The stage requests went to the other repositories, so nothing may have been staged here.
    EXPECT_EQ(must(healthy, {"diff", "--cached", "--name-only"}), "");
}

}  // namespace

}  // namespace git_config_guard_test
