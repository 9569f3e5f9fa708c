// Path rules, the project scope and the handle-bound layer over real trees: links anywhere on the
// path, loops, FIFOs, sockets and devices, siblings that share a prefix, and bounded reads.

#include "plugins/files/file_scope.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "plugins/files/file_handles.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace plugins_file_scope_test {

namespace fs = std::filesystem;
using nlohmann::json;
using plugins::file_scope::FileError;
using plugins::file_scope::ProjectScope;

namespace {

// A std::string copy, so that the expectations below can append to it with +.
const std::string NO_LAYER(plugins::file_scope::NO_LAYER);

// Installs the handle layer for each test and removes it again, even after a failed ASSERT. The
// FilePaths tests run in the same program and rely on finding no layer installed.
struct Layer : ::testing::Test {
    void SetUp() override { plugins::file_handles::install(); }
    void TearDown() override { plugins::file_handles::uninstall(); }
};

// Uses EXPECT because ASSERT can only be used in functions returning void; the bind error's
// message is added to the failure.
std::shared_ptr<const ProjectScope> bound(const std::string& root) {
    auto scope = ProjectScope::bind(root);
    EXPECT_TRUE(scope) << (scope ? "" : scope.error().message);
    return *scope;
}

}  // namespace

TEST(FilePaths, ResolveAndValidate) {
    // A scope for the pure rules needs no layer: resolve looks at no file.
    ProjectScope project("/home/u/p", {});
    // Resolution works on the text alone: "a/./b/../c" loses the dot and then b, giving a/c.
    // Leaving the project is allowed at this stage, as "../other/x" shows. "../../../.." is
    // refused because /home/u/p has three parts and the fourth step up has nothing left to remove.
    // The explicit length of 3 keeps the zero byte, which would otherwise end the string.
    struct Row {
        std::string path;
        std::string resolved;  // empty: refused with `code`
        std::string code;
    } rows[] = {
        {".", "/home/u/p", ""},
        {"a/./b/../c", "/home/u/p/a/c", ""},
        {"a/", "/home/u/p/a", ""},
        {"a//b", "/home/u/p/a/b", ""},
        {"../other/x", "/home/u/other/x", ""},
        {"/etc/hosts", "/etc/hosts", ""},
        {"/..", "", "not-authorized"},
        {"../../../..", "", "not-authorized"},
        {"", "", "invalid-path"},
        {std::string("a\0b", 3), "", "invalid-path"},
        {"a\nb", "", "invalid-path"},
        {"a\rb", "", "invalid-path"},
        {"//host/share", "", "invalid-path"},
        {"a\tb", "/home/u/p/a\tb", ""},
    };
    for (const auto& row : rows) {
        auto resolved = project.resolve(row.path);
        if (row.code.empty()) {
            ASSERT_TRUE(resolved) << row.path << ": " << resolved.error().message;
            EXPECT_EQ(*resolved, row.resolved) << row.path;
        } else {
            ASSERT_FALSE(resolved) << row.path;
            EXPECT_EQ(resolved.error().code, row.code) << row.path;
        }
    }
    // A trailing slash on the root makes no difference, and the root counts as inside itself. The
    // last two cases guard against a bare prefix comparison, which would accept p2, and against
    // ignoring case.
    EXPECT_TRUE(plugins::file_scope::inside("/home/u/p/x", "/home/u/p"));
    EXPECT_TRUE(plugins::file_scope::inside("/home/u/p", "/home/u/p/"));
    EXPECT_FALSE(plugins::file_scope::inside("/home/u/p2", "/home/u/p"));
    EXPECT_FALSE(plugins::file_scope::inside("/home/u/P", "/home/u/p"));
}

TEST(FilePaths, BindingWithoutTheLayer) {
    // The rows follow the order of the checks: the first two fail on the path itself, and only
    // /tmp, which is absolute and well formed, gets as far as the missing layer.
    struct Row {
        std::string root;
        FileError error;
    } rows[] = {
        {"relative/p", FileError::make("missing-scope", "File access requires a project folder.")},
        {"", FileError::make("invalid-path", "Only local file paths are supported.")},
        {"/tmp", FileError::make("file-unavailable", NO_LAYER)},
    };
    for (const auto& row : rows) {
        auto scope = ProjectScope::bind(row.root);
        ASSERT_FALSE(scope) << row.root;
        EXPECT_EQ(scope.error(), row.error) << row.root;
    }
    // Constructing the scope directly skips bind(), so this reaches the layer check inside
    // open_path itself.
    ProjectScope project("/tmp", {});
    auto opened = project.open_path("/tmp", true);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, NO_LAYER);
}

TEST(FilePaths, ListingOrder) {
    std::vector<std::pair<bool, std::string>> entries = {{true, "b"},  {false, "A"}, {false, "a"}, {true, "C"},
                                                         {false, "0"}, {true, "Éa"}, {true, "éA"}};
    // Entries flagged true come first, and within each group letter case does not decide: "b"
    // precedes "C", though a byte comparison would put "C" first. The stable sort keeps the input
    // order of names whose keys are equal, so the expected list is fixed in any case.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return ProjectScope::listing_key(a.first, a.second) < ProjectScope::listing_key(b.first, b.second);
    });
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.second);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "C", "Éa", "éA", "0", "A", "a"}));
}

TEST_F(Layer, OpeningThroughHandles) {
    testing_shell::TempDir dir;
    const fs::path root = dir.path() / "proj";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(root / "sub/deep");
    fs::create_directories(outside / "inner");
    // This folder differs from the root just in case, and proj2 shares its name as a prefix. Both
    // must be treated as outside the project.
    fs::create_directories(dir.path() / "Proj");
    fs::create_directories(dir.path() / "proj2");
    testing_shell::write(root / "sub/deep/file.txt", "inside");
    testing_shell::write(outside / "secret.txt", "secret");
    testing_shell::write(outside / "inner/secret.txt", "secret");
    fs::create_symlink(outside / "secret.txt", root / "to-file");
    fs::create_symlink(outside, root / "to-folder");
    // A link to itself, and next a link to nothing. Neither can be followed, so a message about
    // the link shows that it was recognised without reaching a target.
    fs::create_symlink(root / "loop", root / "loop");
    fs::create_symlink(root / "missing", root / "dangling");
    // A plain open of a FIFO for reading blocks until a writer appears, so a refusal that opened
    // it that way would hang this test.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sock_path = (root / "sock").string();
    // sun_path is a short fixed array. The strict comparison leaves room for the terminating zero,
    // which the zeroed address already supplies. Binding is what creates the socket's entry in the
    // folder.
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    auto project = bound(root.string());
    const std::string link = "The path passes through a symbolic link.";
    // The folder flag is the kind asked for, so existing entries also fail when requested as the
    // wrong kind. A link gives the same message whether it is the last part, in the middle, a loop
    // or dangling. The two rows built from NO_LAYER are just markers for the loop below, which
    // expects the not-authorized error for them.
    struct Row {
        std::string path;
        bool folder;
        std::string message;  // empty: opened
    } rows[] = {
        {"sub/deep/file.txt", false, ""},
        {"sub/deep", true, ""},
        {".", true, ""},
        {"to-file", false, link},
        {"to-folder/secret.txt", false, link},
        {"to-folder/inner/secret.txt", false, link},
        {"to-folder", true, link},
        {"loop", false, link},
        {"loop/x", false, link},
        {"dangling", false, link},
        {"fifo", false, "Not a regular file."},
        {"sock", false, "Not a regular file."},
        {"sub", false, "Not a file."},
        {"sub/deep/file.txt", true, "Not a folder."},
        {"sub/deep/file.txt/x", false, "Not a folder."},
        {"nothing.txt", false, "No such file or directory"},
        {"../Proj", true, NO_LAYER + "x"},  // outside: refused before the layer
        {"../proj2", true, NO_LAYER + "x"},
    };
    for (const auto& row : rows) {
        // Resolving succeeds for every row, including the two outside the project; it is open_path
        // that turns those away.
        const auto path = *project->resolve(row.path);
        auto opened = project->open_path(path, row.folder);
        if (row.message.empty()) {
            EXPECT_TRUE(opened) << row.path << ": " << opened.error().message;
            continue;
        }
        ASSERT_FALSE(opened) << row.path;
        if (row.message.starts_with(NO_LAYER))
            EXPECT_EQ(opened.error(), FileError::make("not-authorized", "File access was not authorized.")) << row.path;
        else
            EXPECT_EQ(opened.error(), FileError::make("file-unavailable", row.message)) << row.path;
    }
    ::close(sock);

    // A folder swapped for a link between two calls is refused at the next opening.
    auto first = project->open_path(*project->resolve("sub/deep/file.txt"), false);
    ASSERT_TRUE(first);
    // The link now stands where the folder was, and outside/inner/secret.txt exists behind it, so
    // the refusal cannot be down to a missing file.
    fs::rename(root / "sub", dir.path() / "sub-moved");
    fs::create_symlink(outside, root / "sub");
    auto second = project->open_path(*project->resolve("sub/inner/secret.txt"), false);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, link);
    // The handle opened before the swap still reads the original file.
    EXPECT_EQ(std::move(*first).snapshot(100)->bytes, "inside");

    // A project root reached through a link is not bound.
    fs::create_symlink(root, dir.path() / "root-link");
    // The target is the very folder bound above, so it is the link in the root path alone that
    // makes this fail.
    auto via_link = ProjectScope::bind((dir.path() / "root-link").string());
    ASSERT_FALSE(via_link);
    EXPECT_EQ(via_link.error().message, link);
}

// Being inside a bound root is not enough: the kind of file is checked too, so a device is refused
// just like the FIFO and the socket.
TEST_F(Layer, DevicesBehindAnApprovedFolder) {
    auto dev = bound("/dev");
    auto null = dev->open_path("/dev/null", false);
    ASSERT_FALSE(null);
    EXPECT_EQ(null.error(), FileError::make("file-unavailable", "Not a regular file."));
}

TEST_F(Layer, SnapshotLimits) {
    testing_shell::TempDir dir;
    testing_shell::write(dir.path() / "ten", std::string(10, 'x'));
    testing_shell::write(dir.path() / "eleven", std::string(11, 'x'));
    // One byte over the built-in maximum, for the last check below.
    testing_shell::write(dir.path() / "big", std::string(plugins::file_scope::MAX_SNAPSHOT + 1, 'x'));
    auto project = bound(dir.path().string());
    // Opens the file afresh for each call, because snapshot() is called on a moved file and uses
    // it up.
    auto snap = [&](const char* name, std::uint64_t limit) {
        auto file = project->open_path(*project->resolve(name), false);
        return std::move(*file).snapshot(limit);
    };
    auto ten = snap("ten", 10);
    ASSERT_TRUE(ten);
    EXPECT_EQ(ten->bytes.size(), 10u);
    EXPECT_EQ(ten->path, (dir.path() / "ten").string());
    // Together with the ten-byte case this fixes the boundary: a file of exactly the limit is read
    // whole, and one byte more is refused rather than cut short.
    EXPECT_EQ(snap("eleven", 10).error(), FileError::make("file-too-large", "The file exceeds the allowed size."));
    // The caller's limit can lower the built-in maximum but not raise it, so even the largest
    // possible value does not let this file through.
    EXPECT_EQ(snap("big", UINT64_MAX).error().code, "file-too-large");
}

}  // namespace plugins_file_scope_test
