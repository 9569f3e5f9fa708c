// The repository configuration guard: which settings of the repository's own scopes are refused,
// the verdict cache, and the submodule rule.

#include <fcntl.h>
#include <sys/stat.h>

#include "git/config_guard.hpp"
#include "git/runner.hpp"
#include "git_fixture.hpp"

namespace {

using namespace git_testing;

class GitConfigGuard : public GitFixture {};

std::string runs_command(const std::string& name) {
    return "Quillmark does not run Git in this folder: its repository config sets `" + name +
           "`, which runs a command. Remove that setting, or use Git in a terminal if you trust this repository.";
}

std::string not_lfs(const std::string& name) {
    return "Quillmark does not run Git in this folder: `" + name +
           "` is not a recognised Git LFS command. Run `git lfs install --local` again, or use Git in a terminal if "
           "you trust this repository.";
}

TEST_F(GitConfigGuard, SettingsThatRunCommands) {
    struct Case {
        std::string name, value;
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
        {"protocol.file.allow", "user", std::nullopt},
        {"gpg.program", "gpg2", runs_command("gpg.program")},
        {"gpg.ssh.program", "x", runs_command("gpg.ssh.program")},
        {"gpg.format", "ssh", std::nullopt},
        {"merge.ours.driver", "true", runs_command("merge.ours.driver")},
        {"core.hooksPath", ".githooks", std::nullopt},
        {"a.b", "x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(git::config_guard::refusal(c.name, c.value), c.refused) << c.name << " = " << c.value;
}

TEST_F(GitConfigGuard, SubmoduleRule) {
    using Args = std::vector<std::string>;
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
    fs::path marker = tmp() / "ran";
    fs::path script = tmp() / "hook.sh";
    write(script, "#!/bin/sh\ntouch '" + marker.string() + "'\necho\n");
    ::chmod(script.c_str(), 0755);
    must(repo, {"config", "core.fsmonitor", script.string()});
    write(repo / "f", "x");

    auto answers = dispatch({{"git_status", {{"root", repo.string()}}},
                             {"git_stage", {{"root", repo.string()}, {"paths", {"f"}}, {"all", false}}}});
    nlohmann::json refused = {{"files", nlohmann::json::array()}, {"error", runs_command("core.fsmonitor")}};
    EXPECT_EQ(answers[0], ok(refused));
    EXPECT_EQ(answers[1], ok(refused));
    EXPECT_FALSE(fs::exists(marker));

    // An ssh command reached through an include is refused all the same.
    fs::path other = make_repo("other");
    write(tmp() / "included", "[core]\n\tsshCommand = " + script.string() + "\n");
    must(other, {"config", "include.path", (tmp() / "included").string()});
    EXPECT_EQ(call("git_status", {{"root", other.string()}}),
              ok(nlohmann::json{{"files", nlohmann::json::array()}, {"error", runs_command("core.sshcommand")}}));  // git prints names lower-cased
}

TEST_F(GitConfigGuard, UserScopeIsNotExaminedAndFsmonitorStaysOff) {
    fs::path repo = make_repo();
    write(repo / "f", "x");
    fs::path marker = tmp() / "ran";
    fs::path script = tmp() / "hook.sh";
    write(script, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    ::chmod(script.c_str(), 0755);
    write(tmp() / "home" / ".gitconfig", "[core]\n\tfsmonitor = " + script.string() + "\n");
    auto report = git::full_report(repo).second;
    EXPECT_EQ(report.error, std::nullopt);
    EXPECT_EQ(report.files.size(), 1u);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(GitConfigGuard, VerdictIsReusedUntilTheConfigFileChanges) {
    fs::path repo = make_repo();
    fs::path included = tmp() / "included";
    write(included, "");
    must(repo, {"config", "include.path", included.string()});
    EXPECT_EQ(git::config_guard::check(repo), std::nullopt);

    // A change only in an included file is not seen while the verdict is fresh...
    write(included, "[diff]\n\texternal = /bin/true\n");
    EXPECT_EQ(git::config_guard::check(repo), std::nullopt);

    // ...but a new modification time of the repository's own file is.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (repo / ".git" / "config").c_str(), times, 0), 0);
    EXPECT_EQ(git::config_guard::check(repo), runs_command("diff.external"));
}

TEST_F(GitConfigGuard, UnreadableConfigurationIsRefused) {
    fs::path repo = make_repo();
    write(repo / ".git" / "config", "[core\nbroken");
    auto verdict = git::config_guard::check(repo);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_TRUE(verdict->starts_with("Quillmark could not check this repository's Git configuration (fatal: bad config"))
        << *verdict;
    EXPECT_TRUE(verdict->ends_with("). Git 2.26 or newer is required.")) << *verdict;
}

}  // namespace
