// Special files (named pipes, sockets, devices) anywhere in a repository's git folder: git would
// wait on them while holding the one git lock of the process, so the guard refuses the repository
// before git starts, and every other repository's commands answer meanwhile.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>

#include "git/config_guard.hpp"
#include "git/git_folder.hpp"
#include "git_fixture.hpp"

namespace git_git_folder_test {

namespace {

using namespace git_testing;
using nlohmann::json;

enum class Special { Pipe, Socket, Device };

const char* name_of(Special kind) {
    switch (kind) {
        case Special::Pipe: return "pipe";
        case Special::Socket: return "socket";
        case Special::Device: return "device";
    }
    return "";
}

bool is_kind(const fs::path& file, Special kind) {
    struct stat info;
    if (::lstat(file.c_str(), &info) != 0) return false;
    switch (kind) {
        case Special::Pipe: return S_ISFIFO(info.st_mode);
        case Special::Socket: return S_ISSOCK(info.st_mode);
        case Special::Device: return S_ISCHR(info.st_mode);
    }
    return false;
}

// Replaces `file` with a special file of `kind` (a socket nobody listens on; /dev/zero's device).
void plant(const fs::path& file, Special kind) {
    fs::create_directories(file.parent_path());
    fs::remove(file);
    switch (kind) {
        case Special::Pipe: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file; break;
        case Special::Socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(file.string().size(), sizeof address.sun_path) << file;
            std::strcpy(address.sun_path, file.c_str());
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(fd, 0);
            int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::close(fd);
            ASSERT_EQ(bound, 0) << file;
            break;
        }
        case Special::Device: ASSERT_EQ(::mknod(file.c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0) << file; break;
    }
}

std::string not_regular(const std::string& shown) {
    return "Quillmark does not run Git in this folder: `" + shown +
           "` is not a regular file, and Git would wait on it for ever. Use Git in a terminal if you trust this "
           "repository.";
}

// Long enough for a guard's answer on a loaded machine, far below the minute a waiting git took.
constexpr auto AT_ONCE = std::chrono::seconds(1);

class GitFolderGuard : public GitFixture {
protected:
    // One case: a repository with something planted, the folder the page asks about, and the
    // refusal it gets (none: its status answers).
    struct Case {
        std::string name;
        std::function<fs::path()> setup;
        std::optional<std::string> refusal;
    };

    // Asks each case's status and, right behind it, a healthy repository's: both answer at once.
    void expect_answers_at_once(const std::vector<Case>& cases) {
        fs::path healthy = make_repo("healthy");
        commit_file(healthy, "h.txt", "one\n");
        write(healthy / "h.txt", "two\n");
        testing_shell::DispatchProcess process;
        // The first answer includes the program's start.
        ASSERT_EQ(process.call("git_status", {{"root", healthy.string()}}, std::chrono::seconds(60))["ok"]["error"],
                  nullptr);
        for (const auto& c : cases) {
            fs::path repo = c.setup();
            if (HasFatalFailure()) return;
            json asked = process.call("git_status", {{"root", repo.string()}}, AT_ONCE);
            json other = process.call("git_status", {{"root", healthy.string()}}, AT_ONCE);
            ASSERT_TRUE(asked.contains("ok")) << c.name << ": " << asked;
            if (c.refusal) {
                EXPECT_EQ(asked["ok"], json({{"files", json::array()}, {"error", *c.refusal}})) << c.name;
            } else {
                EXPECT_EQ(asked["ok"]["error"], nullptr) << c.name;
            }
            ASSERT_TRUE(other.contains("ok")) << c.name << ": the other repository got no answer: " << other;
            EXPECT_EQ(other["ok"]["error"], nullptr) << c.name;
            EXPECT_EQ(other["ok"]["files"].size(), 1u) << c.name;
        }
    }

    // A repository with one commit, one changed file, and `prepare` applied.
    fs::path committed(const std::string& name, const std::function<void(const fs::path&)>& prepare = {}) {
        fs::path repo = make_repo(name);
        commit_file(repo, "f.txt", "one\n");
        write(repo / "f.txt", "two\n");
        if (prepare) prepare(repo);
        return repo;
    }

    // The table: each kind of special file at each place git opens a file of its git folder.
    std::vector<Case> places_for(Special kind) {
        struct Place {
            std::string file;    // inside ".git"
            std::string branch;  // made first, when the place is its loose ref
        } places[] = {{"info/exclude", ""},
                      {"refs/heads/other", "other"},
                      {"info/grafts", ""},
                      {"shallow", ""},
                      {"refs/heads/a/b", "a/b"}};
        std::vector<Case> cases;
        for (const auto& place : places) {
            std::string name = std::string(name_of(kind)) + " at " + place.file;
            std::string folder = std::string(name_of(kind)) + std::to_string(cases.size());
            cases.push_back({name,
                             [this, place, kind, folder] {
                                 fs::path repo = committed(folder, [&](const fs::path& at) {
                                     if (!place.branch.empty()) must(at, {"branch", place.branch});
                                 });
                                 plant(repo / ".git" / place.file, kind);
                                 return repo;
                             },
                             not_regular(".git/" + place.file)});
        }
        return cases;
    }
};

TEST_F(GitFolderGuard, PipesAndSocketsAnywhereInTheGitFolderAreRefusedAtOnce) {
    std::vector<Case> cases = places_for(Special::Pipe);
    for (auto& c : places_for(Special::Socket)) cases.push_back(std::move(c));
    expect_answers_at_once(cases);
    // Nothing planted was touched.
    EXPECT_TRUE(is_kind(tmp() / "pipe4" / ".git" / "refs" / "heads" / "a" / "b", Special::Pipe));
    EXPECT_TRUE(is_kind(tmp() / "socket0" / ".git" / "info" / "exclude", Special::Socket));
}

TEST_F(GitFolderGuard, DevicesAnywhereInTheGitFolderAreRefusedAtOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "creating a device file needs root";
    expect_answers_at_once(places_for(Special::Device));
    EXPECT_TRUE(is_kind(tmp() / "device3" / ".git" / "shallow", Special::Device));
}

// Links are followed to what they lead to; linked worktrees share the common folder's files, and
// the common folder holds each worktree's own git folder.
TEST_F(GitFolderGuard, LinksAndLinkedWorktreesAreLookedThrough) {
    fs::path outside_pipe = tmp() / "outside.pipe";
    ASSERT_EQ(::mkfifo(outside_pipe.c_str(), 0600), 0);
    write(tmp() / "outside.exclude", "*.log\n");
    auto linked_exclude = [&](const std::string& name, const fs::path& target) {
        return committed(name, [&](const fs::path& repo) {
            fs::remove(repo / ".git" / "info" / "exclude");
            fs::create_symlink(target, repo / ".git" / "info" / "exclude");
        });
    };
    auto worktree = [&](const std::string& name) {
        fs::path main = committed(name);
        must(main, {"worktree", "add", "-q", (tmp() / (name + "-wt")).string()});
        return main;
    };
    std::vector<Case> cases = {
        {"a link to a pipe outside", [&] { return linked_exclude("to-pipe", outside_pipe); },
         not_regular(".git/info/exclude")},
        {"a link to a regular file outside", [&] { return linked_exclude("to-file", tmp() / "outside.exclude"); },
         std::nullopt},
        {"a link that leads nowhere", [&] { return linked_exclude("dangling", tmp() / "missing"); }, std::nullopt},
        {"a worktree whose shared folder holds a pipe",
         [&] {
             fs::path main = worktree("shared");
             plant(main / ".git" / "info" / "grafts", Special::Pipe);
             return tmp() / "shared-wt";
         },
         not_regular((tmp() / "shared" / ".git" / "info" / "grafts").string())},
        {"a repository one of whose worktrees' git folder holds a pipe",
         [&] {
             fs::path main = worktree("own");
             plant(main / ".git" / "worktrees" / "own-wt" / "logs" / "HEAD", Special::Pipe);
             return main;
         },
         not_regular(".git/worktrees/own-wt/logs/HEAD")},
        {"a pipe in the object store, which git reaches only by name",
         [&] {
             return committed("objects", [](const fs::path& repo) {
                 plant(repo / ".git" / "objects" / "ff" / "unused", Special::Pipe);
             });
         },
         std::nullopt},
    };
    expect_answers_at_once(cases);
}

// The guard keeps its last walk of a git folder while the folders it read keep their change times:
// a pipe that appears later, or a link whose target becomes one, is seen by the very next check.
TEST_F(GitFolderGuard, AWalkHoldsOnlyWhileNothingItReadChanged) {
    fs::path repo = committed("later", [](const fs::path& at) { must(at, {"branch", "a/b"}); });
    write(tmp() / "target", "*.log\n");
    fs::remove(repo / ".git" / "info" / "exclude");
    fs::create_symlink(tmp() / "target", repo / ".git" / "info" / "exclude");
    // Folders changed within the file system's time granularity are never trusted; wait past it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));

    fs::path gitdir = repo / ".git";
    auto walk = git::git_folder::walk({gitdir});
    EXPECT_EQ(walk.irregular, std::nullopt);
    EXPECT_TRUE(walk.still_holds());
    EXPECT_EQ(git::config_guard::check(repo), std::nullopt);

    plant(tmp() / "target", Special::Pipe);
    EXPECT_FALSE(walk.still_holds());
    EXPECT_EQ(git::config_guard::check(repo), not_regular(".git/info/exclude"));
    write(tmp() / "target.new", "");
    fs::rename(tmp() / "target.new", tmp() / "target");
    EXPECT_EQ(git::config_guard::check(repo), std::nullopt);

    walk = git::git_folder::walk({gitdir});
    plant(gitdir / "refs" / "heads" / "a" / "b", Special::Pipe);
    EXPECT_FALSE(walk.still_holds());
    EXPECT_EQ(git::config_guard::check(repo), not_regular(".git/refs/heads/a/b"));
    EXPECT_EQ(git::git_folder::walk({gitdir}).irregular, gitdir / "refs" / "heads" / "a" / "b");
}

}  // namespace

}  // namespace git_git_folder_test
