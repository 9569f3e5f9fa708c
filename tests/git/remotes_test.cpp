// Remotes, the standing against the upstream and the exchange with local bare remotes.

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "git/remotes.hpp"
#include "git/runner.hpp"
#include "git/status.hpp"
#include "git_fixture.hpp"
#include "support/child_process.hpp"

namespace git_remotes_test {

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

// A listening socket on 127.0.0.1 at a port the system picks; the port in `port`.
int listen_on_loopback(int& port) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener, 8), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return listener;
}

// A remote on 127.0.0.1 that accepts connections and never says a word.
class SilentRemote {
public:
    SilentRemote() { m_listener = listen_on_loopback(m_port); }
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

// A git daemon for the repositories below `base`, behind a relay on 127.0.0.1 that passes the
// daemon's answers on at `rate` bytes a second: a slow network, seen from a real fetch.
class SlowRemote {
public:
    SlowRemote(const fs::path& base, std::size_t rate) : m_base(base), m_rate(rate) {
        m_listener = listen_on_loopback(m_port);
        m_relay = std::thread([this] { relay_one(); });
    }
    ~SlowRemote() {
        m_stop = true;
        m_relay.join();
        ::close(m_listener);
    }
    std::string url(const std::string& name) const { return "git://127.0.0.1:" + std::to_string(m_port) + "/" + name; }
    // The longest time the relay passed nothing on, from git's connection until now: the network
    // it stands for was silent that long (this process or the daemon waited for a processor).
    std::chrono::milliseconds longest_quiet() const {
        long long since = m_last.load();
        long long quiet = since < 0 ? 0 : now_ms() - since;
        return std::chrono::milliseconds(std::max(m_longest.load(), quiet));
    }

private:
    static long long now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void passed() {
        long long now = now_ms();
        m_longest = std::max(m_longest.load(), now - m_last.load());
        m_last = now;
    }

    void relay_one() {
        pollfd wait{m_listener, POLLIN, 0};
        while (!m_stop && ::poll(&wait, 1, 100) == 0) {}
        if (m_stop) return;
        files::Fd client(::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC));
        m_last = now_ms();
        child_process::Command command;
        command.program = "git";
        command.args = {"daemon", "--inetd", "--export-all", "--log-destination=none",
                        "--base-path=" + m_base.string()};
        auto daemon = child_process::spawn(command, child_process::Input::Pipe);
        if (!daemon) return;
        constexpr std::size_t CHUNK = 512;
        char buffer[CHUNK];
        pollfd fds[2] = {{client.get(), POLLIN, 0}, {daemon->out.get(), POLLIN, 0}};
        while (!m_stop) {
            if (::poll(fds, 2, 100) <= 0) continue;
            if (fds[0].revents) {
                ssize_t n = ::read(client.get(), buffer, sizeof buffer);
                if (n <= 0) break;
                if (::write(daemon->in.get(), buffer, static_cast<std::size_t>(n)) != n) break;
                passed();
            }
            if (fds[1].revents) {
                ssize_t n = ::read(daemon->out.get(), buffer, sizeof buffer);
                if (n <= 0) break;
                if (::write(client.get(), buffer, static_cast<std::size_t>(n)) != n) break;
                passed();
                std::this_thread::sleep_for(std::chrono::microseconds(1000000 * n / static_cast<ssize_t>(m_rate)));
            }
        }
        ::kill(daemon->pid, SIGKILL);
        ::waitpid(daemon->pid, nullptr, 0);
    }

    fs::path m_base;
    std::size_t m_rate;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_last{-1};
    std::atomic<long long> m_longest{0};
    std::thread m_relay;
};

// A transfer that moves slowly but steadily is never taken for a stalled one: the runner's network
// arguments make git report progress on a pipe, and progress is life. (The stall bound is shortened
// here, the runner's own is a minute.) On a loaded machine the relay standing for the network may
// itself be kept from running as long as the bound: the network was silent then, and cutting git
// was right, so such a try proves nothing and the transfer is tried again.
TEST_F(GitRemotes, ASlowTransferThatMovesIsNotCut) {
    fs::path source = make_repo("slow-source");
    std::mt19937 random(7);
    for (int i = 0; i < 120; ++i) {
        std::string bytes(1500, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        write(source / ("f" + std::to_string(i)), bytes);
    }
    must(source, {"add", "-A"});
    must(source, {"commit", "-q", "-m", "many"});
    constexpr std::chrono::milliseconds BOUND{6000};
    for (int attempt = 1;; ++attempt) {
        fs::path repo = make_repo("slow-fetch-" + std::to_string(attempt));
        SlowRemote remote(tmp(), 20000);  // about 180 kB in nine seconds, half again the bound

        auto args = git::arguments(repo, {"fetch", remote.url("slow-source"), "main"}, git::Transfer::Network);
        EXPECT_EQ(std::vector<std::string>(args.begin() + 6, args.begin() + 8),
                  (std::vector<std::string>{"fetch", "--progress"}));
        auto out = git::process::run("git", args, {}, BOUND);
        ASSERT_TRUE(out.has_value());
        auto quiet = remote.longest_quiet();
        if (out->stalled && quiet >= BOUND / 2 && attempt < 3) continue;
        EXPECT_FALSE(out->stalled) << "the relay was quiet for " << quiet.count() << " ms at most";
        EXPECT_TRUE(out->success()) << out->err;
        EXPECT_EQ(must(repo, {"rev-parse", "FETCH_HEAD"}), must(source, {"rev-parse", "HEAD"}));
        EXPECT_EQ(must(repo, {"cat-file", "-p", "FETCH_HEAD:f119"}).size(), 1500u);
        break;
    }
}

// What progress leaves out of a network run's standard error, and what it keeps for the message.
TEST_F(GitRemotes, ProgressLinesAreNotMessages) {
    struct Case {
        std::string err, kept, message;
    } cases[] = {
        {"remote: Enumerating objects: 5, done.        \n"
         "remote: Counting objects:  20% (1/5)        \rremote: Counting objects: 100% (5/5), done.        \n"
         "remote: Total 5 (delta 0), reused 0 (delta 0), pack-reused 0        \n"
         "Receiving objects:  40% (2/5), 12.00 KiB | 40.00 KiB/s\rReceiving objects: 100% (5/5), done.\n"
         "From /tmp/r\n * branch            main       -> FETCH_HEAD\n"
         "hint: Diverging branches can't be fast-forwarded\nfatal: Not possible to fast-forward, aborting.\n",
         "From /tmp/r\n * branch            main       -> FETCH_HEAD\n"
         "hint: Diverging branches can't be fast-forwarded\nfatal: Not possible to fast-forward, aborting.\n",
         "hint: Diverging branches can't be fast-forwarded\nfatal: Not possible to fast-forward, aborting."},
        {"Enumerating objects: 3, done.\nCounting objects: 100% (3/3), done.\nDelta compression using up to 8 "
         "threads\nWriting objects:  33% (1/3)\rWriting objects: 100% (3/3), 250 bytes | 250.00 KiB/s, done.\n"
         "Total 3 (delta 0), reused 0 (delta 0), pack-reused 0\nTo /tmp/r.git\n"
         " ! [remote rejected] main -> main (pre-receive hook declined)\n",
         "To /tmp/r.git\n ! [remote rejected] main -> main (pre-receive hook declined)\n",
         "! [remote rejected] main -> main (pre-receive hook declined)"},
        {"Receiving objects:  45% (9/20), 1.00 MiB | 40.00 KiB/s\rfatal: early EOF\n", "fatal: early EOF\n",
         "early EOF"},
        {"remote: Permission to r denied: 5 files\nerror: 5\nwarning: 3, done.\n",
         "remote: Permission to r denied: 5 files\nerror: 5\nwarning: 3, done.\n",
         "remote: Permission to r denied: 5 files\nerror: 5\nwarning: 3, done."},
    };
    for (const auto& c : cases) {
        std::string kept = git::without_progress(c.err);
        EXPECT_EQ(kept, c.kept) << c.err;
        EXPECT_EQ(git_ops::remotes::exchange_failure({256, "", kept}), c.message) << c.err;
    }
}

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
    ASSERT_EQ(report.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto answered = report.get();
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->error, std::nullopt);
    EXPECT_EQ(answered->files.size(), 1u);
    EXPECT_EQ(fetch.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    remote.hang_up();
    EXPECT_FALSE(fetch.get().has_value());
}

// git's words from the first line that is not a header or a ref it updated, whole.
TEST_F(GitRemotes, ExchangeFailureLine) {
    struct Case {
        std::string err, message;
    } cases[] = {
        {"To /tmp/r.git\n ! [rejected]        main -> main (fetch first)\nerror: failed to push some refs to "
         "'/tmp/r.git'\nhint: Updates were rejected because the remote contains work that you do\nhint: not have "
         "locally.\n",
         "! [rejected]        main -> main (fetch first)\nerror: failed to push some refs to '/tmp/r.git'\nhint: "
         "Updates were rejected because the remote contains work that you do\nhint: not have locally."},
        {"From /tmp/r\n * branch main -> FETCH_HEAD\n   a1b2c3d..e4f5a6b  main       -> origin/main\n"
         " + 0a1b2c3...4d5e6f7 wip -> origin/wip  (forced update)\nhint: x\nfatal: Not possible to fast-forward, "
         "aborting.\n",
         "hint: x\nfatal: Not possible to fast-forward, aborting."},
        {"remote: hook says no\nremote: see the guide\nTo /tmp/r.git\n ! [remote rejected] main -> main (pre-receive "
         "hook declined)\nerror: failed to push some refs to '/tmp/r.git'\n",
         "remote: hook says no\nremote: see the guide\nTo /tmp/r.git\n ! [remote rejected] main -> main (pre-receive "
         "hook declined)\nerror: failed to push some refs to '/tmp/r.git'"},
        {"To /tmp/r.git\nerror: src refspec x does not match any\n", "error: src refspec x does not match any"},
        {"fatal: 'nope' does not appear to be a git repository\nfatal: Could not read from remote repository.\n",
         "'nope' does not appear to be a git repository\nfatal: Could not read from remote repository."},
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
        // git's error and the hint that says what to do come with the refused ref.
        EXPECT_NE(message.find("\nerror: failed to push some refs to"), std::string::npos) << message;
    }
    EXPECT_NE(answers[0]["err"].get<std::string>().find("\nhint: Updates were rejected"), std::string::npos)
        << answers[0];
    EXPECT_NE(answers[1]["err"].get<std::string>().find("stale info"), std::string::npos) << answers[1];
    EXPECT_EQ(rev(remote, "refs/heads/main"), remote_main);

    // After a fetch the lease matches and the forced push goes through.
    must(repo, {"fetch", "-q"});
    EXPECT_EQ(call("git_sync", {{"root", root}, {"action", "force-push"}}), ok(nullptr));
    EXPECT_EQ(rev(remote, "refs/heads/main"), rev(repo, "HEAD"));
}

}  // namespace

}  // namespace git_remotes_test
