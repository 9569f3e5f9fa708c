// Remotes, the standing against the upstream and the exchange with local bare remotes.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "git/remotes.hpp"
#include "git/runner.hpp"
#include "git/status.hpp"
#include "git_fixture.hpp"

namespace {

using namespace git_testing;
using nlohmann::json;

class GitRemotes : public GitFixture {
protected:
    static std::string rev(const fs::path& repo, const std::string& name) {
        std::string id = must(repo, {"rev-parse", name});
        id.pop_back();
        return id;
    }
    static json status(const fs::path& repo) { return call("git_remote_status", {{"root", repo.string()}}); }
    static json remote_status(unsigned ahead, unsigned behind, json remote, bool upstream) {
        return {{"ok", {{"ahead", ahead}, {"behind", behind}, {"remote", remote}, {"upstream", upstream}}}};
    }
};

// A remote on 127.0.0.1 that accepts connections and never says a word.
class SilentRemote {
public:
    SilentRemote() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(m_listener, 8), 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~SilentRemote() {
        hang_up();
        ::close(m_listener);
    }
    std::string url() const { return "git://127.0.0.1:" + std::to_string(m_port) + "/repo.git"; }
    // Waits for git to connect.
    bool accept() {
        pollfd fd{m_listener, POLLIN, 0};
        if (::poll(&fd, 1, 20000) != 1) return false;
        m_peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_peer >= 0;
    }
    // Whether the peer went away within `ms` (its process ended), draining what it sent.
    bool peer_gone(int ms) {
        char buffer[4096];
        for (;;) {
            pollfd fd{m_peer, POLLIN, 0};
            if (::poll(&fd, 1, ms) != 1) return false;
            ssize_t n = ::recv(m_peer, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
        }
    }
    void hang_up() {
        if (m_peer >= 0) ::close(m_peer);
        m_peer = -1;
    }

private:
    int m_listener = -1;
    int m_peer = -1;
    int m_port = 0;
};

TEST_F(GitRemotes, AStalledChildIsEndedWithItsGroup) {
    fs::path repo = make_repo();
    SilentRemote remote;
    std::thread connect([&] { EXPECT_TRUE(remote.accept()); });
    auto out =
        git::process::run("git", {"-C", repo.string(), "fetch", remote.url()}, {}, std::chrono::milliseconds(1500));
    connect.join();
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->stalled);
    EXPECT_TRUE(remote.peer_gone(5000));  // nothing of the group lives on holding the connection
}

TEST_F(GitRemotes, AStalledFetchHoldsBackNoOtherRepository) {
    fs::path repo = make_repo();
    commit_file(repo, "f", "x");
    fs::path other = make_repo("other");
    write(other / "new", "x");
    SilentRemote remote;
    must(repo, {"remote", "add", "origin", remote.url()});

    auto fetch =
        std::async(std::launch::async, [&] { return git_ops::remotes::sync(repo.string(), "fetch", std::nullopt); });
    ASSERT_TRUE(remote.accept());
    // The fetch waits on the remote; reads and changes of another repository go on.
    auto report = std::async(std::launch::async, [&] { return git::status::status_command(other.string()); });
    ASSERT_EQ(report.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto answered = report.get();
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->error, std::nullopt);
    EXPECT_EQ(answered->files.size(), 1u);
    EXPECT_EQ(fetch.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    remote.hang_up();
    EXPECT_FALSE(fetch.get().has_value());
}

TEST_F(GitRemotes, ExchangeFailureLine) {
    struct Case {
        std::string err, message;
    } cases[] = {
        {"To /tmp/r.git\n ! [rejected]        main -> main (fetch first)\nerror: failed to push some refs to "
         "'/tmp/r.git'\n",
         "! [rejected]        main -> main (fetch first)"},
        {"From /tmp/r\n * branch main -> FETCH_HEAD\nhint: x\nfatal: Not possible to fast-forward, aborting.\n",
         "Not possible to fast-forward, aborting."},
        {"To /tmp/r.git\nerror: src refspec x does not match any\n", "error: src refspec x does not match any"},
        {"fatal: 'nope' does not appear to be a git repository\nfatal: Could not read from remote repository.\n",
         "'nope' does not appear to be a git repository"},
        {"From /tmp/r\nsomething odd\n", "something odd"},
        {"To /tmp/r.git\n", "git error"},
        {"", "git error"},
    };
    for (const auto& c : cases) EXPECT_EQ(git_ops::remotes::exchange_failure({256, "", c.err}), c.message) << c.err;
}

TEST_F(GitRemotes, StandingAgainstTheUpstream) {
    fs::path remote = make_remote();
    fs::path other = clone(remote, "other");
    fs::path repo = clone(remote, "work");
    for (int i = 0; i < 2; ++i) commit_file(other, "theirs" + std::to_string(i), "t");
    must(other, {"push", "-q"});
    for (int i = 0; i < 3; ++i) commit_file(repo, "ours" + std::to_string(i), "o");
    must(repo, {"fetch", "-q"});

    EXPECT_EQ(call("git_remotes", {{"root", repo.string()}}), ok(json{"origin"}));
    EXPECT_EQ(status(repo), remote_status(3, 2, "origin", true));

    // Without an upstream: "origin" when configured, else the first remote; ahead counts HEAD.
    must(repo, {"switch", "-q", "-c", "topic"});
    must(repo, {"remote", "add", "backup", remote.string()});
    EXPECT_EQ(status(repo), remote_status(4, 0, "origin", false));
    must(repo, {"remote", "remove", "origin"});
    EXPECT_EQ(status(repo), remote_status(4, 0, "backup", false));
    must(repo, {"remote", "remove", "backup"});
    EXPECT_EQ(status(repo), remote_status(4, 0, nullptr, false));
    must(repo, {"checkout", "-q", "--detach"});
    EXPECT_EQ(status(repo), remote_status(0, 0, nullptr, false));

    fs::path empty = make_repo("empty");
    EXPECT_EQ(status(empty), remote_status(0, 0, nullptr, false));
    EXPECT_EQ(call("git_remote_status", {{"root", (tmp() / "home").string()}}), err("no-repo"));
}

TEST_F(GitRemotes, SyncRefusals) {
    fs::path remote = make_remote();
    fs::path repo = clone(remote, "work");
    must(repo, {"remote", "add", "mirror", remote.string()});
    std::string root = repo.string();
    auto answers = dispatch({
        {"git_sync", {{"root", root}, {"action", "fetch"}, {"remote", "unknown"}}},
        {"git_sync", {{"root", root}, {"action", "fetch"}, {"remote", "--upload-pack=touch /tmp/x"}}},
        {"git_sync", {{"root", root}, {"action", "pull"}, {"remote", "origin"}}},
        {"git_sync", {{"root", root}, {"action", "pull-rebase"}, {"remote", "nope"}}},
        {"git_sync", {{"root", root}, {"action", "Fetch"}}},
        {"git_sync", {{"root", root}, {"action", "force-push"}, {"remote", "mirror"}}},
        {"git_sync", {{"root", root}, {"action", "fetch"}}},
        {"git_sync", {{"root", root}, {"action", "fetch"}, {"remote", "origin"}}},
        {"git_sync", {{"root", root}, {"action", "pull"}}},
    });
    EXPECT_EQ(answers[0], err("Choose a configured remote"));
    EXPECT_EQ(answers[1], err("Choose a configured remote"));
    EXPECT_EQ(answers[2], err("Pull uses the current upstream"));
    EXPECT_EQ(answers[3], err("Choose a configured remote"));
    EXPECT_EQ(answers[4], err("Unknown sync action"));
    EXPECT_EQ(answers[5], err("Push must target the current upstream remote"));
    EXPECT_EQ(answers[6], ok(nullptr));
    EXPECT_EQ(answers[7], ok(nullptr));
    EXPECT_EQ(answers[8], ok(nullptr));

    // A branch without upstream, and one without any commit.
    must(repo, {"switch", "-q", "-c", "topic"});
    EXPECT_EQ(call("git_sync", {{"root", root}, {"action", "push-upstream"}}), err("No valid remote branch upstream"));
    must(repo, {"switch", "-q", "--orphan", "unborn"});
    EXPECT_EQ(call("git_sync", {{"root", root}, {"action", "force-push"}}), err("Cannot resolve upstream mapping"));
}

TEST_F(GitRemotes, PublishAndPushToTheUpstream) {
    fs::path remote = make_remote();
    fs::path repo = clone(remote, "work");
    must(repo, {"switch", "-q", "-c", "topic"});
    commit_file(repo, "t", "1");
    std::string root = repo.string();
    EXPECT_EQ(call("git_sync", {{"root", root}, {"action", "publish"}}), ok(nullptr));
    EXPECT_EQ(rev(remote, "refs/heads/topic"), rev(repo, "HEAD"));
    EXPECT_EQ(status(repo), remote_status(0, 0, "origin", true));

    // The upstream may have another name on the remote: the push goes to that branch.
    must(repo, {"switch", "-q", "-c", "local-name", "--track", "origin/main"});
    commit_file(repo, "m", "1");
    EXPECT_EQ(call("git_sync", {{"root", root}, {"action", "push-upstream"}, {"remote", "origin"}}), ok(nullptr));
    EXPECT_EQ(rev(remote, "refs/heads/main"), rev(repo, "HEAD"));
    EXPECT_FALSE(run(remote, {"rev-parse", "--verify", "--quiet", "refs/heads/local-name"}).success());
}

TEST_F(GitRemotes, RejectedPushesReportWhatWentWrong) {
    fs::path remote = make_remote();
    fs::path other = clone(remote, "other");
    fs::path repo = clone(remote, "work");
    commit_file(other, "theirs", "t");
    must(other, {"push", "-q"});
    std::string remote_main = rev(remote, "refs/heads/main");
    commit_file(repo, "ours", "o");
    must(repo, {"commit", "-q", "--amend", "-m", "rewritten"});
    std::string root = repo.string();

    auto answers = dispatch({
        {"git_sync", {{"root", root}, {"action", "push"}}},
        {"git_sync", {{"root", root}, {"action", "force-push"}}},
    });
    // The lease still records the old remote commit: the forced push is refused and changes nothing.
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer.contains("err")) << answer;
        std::string message = answer["err"];
        EXPECT_TRUE(message.starts_with("! [rejected]")) << message;
        EXPECT_FALSE(message.starts_with("To ")) << message;
    }
    EXPECT_NE(answers[1]["err"].get<std::string>().find("stale info"), std::string::npos) << answers[1];
    EXPECT_EQ(rev(remote, "refs/heads/main"), remote_main);

    // After a fetch the lease matches and the forced push goes through.
    must(repo, {"fetch", "-q"});
    EXPECT_EQ(call("git_sync", {{"root", root}, {"action", "force-push"}}), ok(nullptr));
    EXPECT_EQ(rev(remote, "refs/heads/main"), rev(repo, "HEAD"));
}

}  // namespace
