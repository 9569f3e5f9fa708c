// The file-tree commands on real temporary folders: their texts, the path rule, and the effects.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <linux/userfaultfd.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "common/filesystem/fs_cmds.hpp"
#include "common/filesystem/fs_ops.hpp"
#include "core/command.hpp"
#include "dispatch_process.hpp"
#include "file_attributes.hpp"
#include "scratch_mount.hpp"
#include "search/index.hpp"
#include "support/encoding.hpp"
#include "support/fd.hpp"
#include "support/fs.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace common_filesystem_fs_cmds_test {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using testing_shell::write;

std::string s(const fs::path& p) { return p.string(); }

// An app data folder of the test's own (saves keep their records there), under `base` when given.
class OwnDataFolder {
public:
    explicit OwnDataFolder(const fs::path& base = {}) : m_base(base.empty() ? m_dir.path() : base) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) m_old = old;
        ::setenv("XDG_DATA_HOME", s(m_base / "data").c_str(), 1);
    }
    ~OwnDataFolder() {
        if (m_old)
            ::setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    OwnDataFolder(const OwnDataFolder&) = delete;
    OwnDataFolder& operator=(const OwnDataFolder&) = delete;
    fs::path app_data() const { return m_base / "data" / "com.hollowbrook.app"; }
    // The files in one of its folders ("unfinished-saves", "save-temporaries"); none when it is missing.
    std::size_t count(const char* folder) const {
        std::error_code ec;
        std::size_t n = 0;
        for (fs::directory_iterator it(app_data() / folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
        return n;
    }

private:
    testing_shell::TempDir m_dir;
    fs::path m_base;
    std::optional<std::string> m_old;
};

TEST(FsOps, PathRule) {
    for (const char* ok : {"/", "/a/..b", "/a//b/", "/a/.b", "/a/b."}) EXPECT_TRUE(fs_ops::checked(ok)) << ok;
    // "dir/." names the folder itself: a delete through it would empty the folder.
    for (const char* bad : {"a/b", "", "/a/../b", "/a/..", "/a/./b", "/a/.", "/.", "./a"}) {
        auto r = fs_ops::checked(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "Path must be absolute and contain no \"..\"");
    }
    auto nul = fs_ops::checked(std::string("/a\0b", 4));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "Path must not contain a NUL character");
}

TEST(FsRead, ListDirOrderLinksAndPaths) {
    testing_shell::TempDir tmp;
    fs::path d = tmp.path() / "p";
    EXPECT_TRUE(fs::create_directories(d));
    EXPECT_TRUE(fs_cmds::list_dir(s(d))->empty());
    write(d / "b", "12");
    write(d / "A", "");
    fs::create_directories(d / "c");
    fs::create_directories(d / ".git");
    fs::create_directory_symlink(d / "c", d / "Lnk");
    fs::create_symlink("nowhere", d / "dangling");
    auto entries = *fs_cmds::list_dir(s(d) + "/");
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{".git", "c", "A", "b", "dangling", "Lnk"}));
    EXPECT_EQ(entries[3].path, s(d) + "/b");
    EXPECT_EQ(entries[3].size, 2u);
    EXPECT_FALSE(entries[5].isDirectory);
    EXPECT_EQ(entries[5].size, s(d / "c").size());  // the link's own size: its target text
    EXPECT_EQ(entries[4].size, 7u);
    EXPECT_EQ(json::parse(json(nlohmann::ordered_json(entries[3])).dump()),
              (json{{"name", "b"}, {"path", s(d) + "/b"}, {"isDirectory", false}, {"size", 2}}));

    fs::create_directory_symlink(d, tmp.path() / "via");
    auto through = *fs_cmds::list_dir(s(tmp.path() / "via"));
    EXPECT_EQ(through[0].path, s(tmp.path() / "via") + "/.git");
    EXPECT_EQ(fs_cmds::list_dir(s(d / "b")).error(), "Not a directory: " + s(d / "b"));
}

TEST(FsRead, ReadFileTextsAndDataUrls) {
    testing_shell::TempDir tmp;
    fs::path d = tmp.path();
    write(d / "empty", "");
    write(d / "latin1", "caf\xE9");
    write(d / "Photo.JPG", "hi");
    write(d / ".png", "hi");
    write(d / "Makefile", "hi");
    write(d / "archive.tar.gz", "hi");
    write(d / "x.png", "");
    ASSERT_EQ(::mkfifo(s(d / "pipe").c_str(), 0600), 0);

    EXPECT_EQ(fs_cmds::read_file(s(d / "empty")).value(), "");
    EXPECT_EQ(fs_cmds::read_file(s(d / "latin1")).error(), s(d / "latin1") + ": stream did not contain valid UTF-8");
    EXPECT_EQ(fs_cmds::read_file(s(d)).error(), "Is a directory: " + s(d));
    EXPECT_EQ(fs_cmds::read_file(s(d / "missing")).error(),
              s(d / "missing") + ": No such file or directory (os error 2)");
    EXPECT_EQ(fs_cmds::read_file(s(d / "pipe")).error(), "Not a regular file: " + s(d / "pipe"));

    EXPECT_EQ(fs_cmds::read_file_data_url(s(d / "Photo.JPG")).value(), "data:image/jpeg;base64,aGk=");
    for (const char* other : {".png", "Makefile", "archive.tar.gz"})
        EXPECT_EQ(fs_cmds::read_file_data_url(s(d / other)).value(), "data:application/octet-stream;base64,aGk=")
            << other;
    EXPECT_EQ(fs_cmds::read_file_data_url(s(d / "x.png")).value(), "data:image/png;base64,");
    EXPECT_EQ(fs_cmds::read_file_data_url(s(d / "missing")).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(fs_cmds::read_file_data_url(s(d / "pipe")).error(), "Not a regular file: " + s(d / "pipe"));

    // Past the bound the editor handles well, or a picture past the bound of a read: refused before
    // a byte is read (the files are sparse). A text of exactly the bound is read.
    auto sparse = [&](const char* name, std::uint64_t size) {
        files::Fd file(::open(s(d / name).c_str(), O_WRONLY | O_CREAT, 0644));
        ASSERT_EQ(::ftruncate(file.get(), static_cast<off_t>(size)), 0);
    };
    sparse("huge.txt", fs_cmds::MAX_TEXT_BYTES + 1);
    sparse("edge.txt", fs_cmds::MAX_TEXT_BYTES);
    sparse("huge.png", fs_cmds::MAX_READ_BYTES + 1);
    EXPECT_EQ(fs_cmds::read_file(s(d / "huge.txt")).error(),
              "Too large to open in the editor (more than 32 MiB): " + s(d / "huge.txt"));
    EXPECT_EQ(fs_cmds::read_file(s(d / "edge.txt"))->size(), fs_cmds::MAX_TEXT_BYTES);
    EXPECT_EQ(fs_cmds::read_file_data_url(s(d / "huge.png")).error(), "Too large to open (more than 256 MiB)");

    fs::create_symlink("nowhere", d / "dangling");
    EXPECT_FALSE(fs_cmds::fs_exists(s(d / "dangling")));
    EXPECT_FALSE(fs_cmds::fs_exists(""));
    EXPECT_TRUE(fs_cmds::fs_exists(s(d / "empty")));
}

TEST(FsWrite, SavesAtomicallyKeepingModeAndLinks) {
    OwnDataFolder data;
    testing_shell::TempDir tmp;
    fs::path d = tmp.path();
    ASSERT_TRUE(fs_cmds::write_file(s(d / "new/deeper/f.txt"), "a\r\nb\n"));
    EXPECT_EQ(testing_shell::read(d / "new/deeper/f.txt"), "a\r\nb\n");

    write(d / "mode.txt", "old");
    ::chmod(s(d / "mode.txt").c_str(), 0640);
    ASSERT_TRUE(fs_cmds::write_file(s(d / "mode.txt"), "new"));
    struct stat st {};
    ::stat(s(d / "mode.txt").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(testing_shell::read(d / "mode.txt"), "new");

    fs::create_symlink("mode.txt", d / "link.txt");
    ASSERT_TRUE(fs_cmds::write_file(s(d / "link.txt"), "through"));
    EXPECT_TRUE(fs::is_symlink(d / "link.txt"));
    EXPECT_EQ(testing_shell::read(d / "mode.txt"), "through");

    std::size_t count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(d)) ++count;
    EXPECT_EQ(count, 3u);  // new/, mode.txt, link.txt: no temporary file left behind

    // The path rule holds for saves too: no relative path, no "." component, no NUL that would cut it.
    ASSERT_EQ(::chdir(d.c_str()), 0);
    for (std::string bad : {std::string("relative.txt"), s(d / "new/./x.txt"), s(d) + std::string("/x\0.txt", 7)})
        EXPECT_FALSE(fs_cmds::write_file(bad, "r")) << bad;
    EXPECT_EQ(count, std::size_t(std::distance(fs::directory_iterator(d), fs::directory_iterator())));
}

// Pipes, sockets and devices are no documents: a save onto one is refused at once, even where a
// pipe has no reader and its folder admits no sibling, and the write lock is free afterwards.
TEST(FsWrite, RefusesWhatIsNotARegularFile) {
    OwnDataFolder data;
    testing_shell::TempDir tmp;
    fs::path d = tmp.path();
    ASSERT_EQ(::mkfifo(s(d / "fifo").c_str(), 0644), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = s(d / "sock");
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_directories(d / "locked");
    ASSERT_EQ(::mkfifo(s(d / "locked" / "fifo").c_str(), 0644), 0);
    ::chmod(s(d / "locked").c_str(), 0555);
    fs::create_symlink(d / "fifo", d / "to-fifo");

    for (const fs::path& target : {d / "fifo", d / "sock", d / "locked" / "fifo", d / "to-fifo"}) {
        auto saved = fs_cmds::write_file(s(target), "x");
        ASSERT_FALSE(saved) << target;
        EXPECT_EQ(saved.error(), "Not a regular file: " + s(target));
    }
    EXPECT_EQ(fs::status(d / "fifo").type(), fs::file_type::fifo);
    EXPECT_EQ(fs::status(d / "sock").type(), fs::file_type::socket);
    EXPECT_TRUE(fs_cmds::write_file(s(d / "later.txt"), "saved"));
    EXPECT_EQ(testing_shell::read(d / "later.txt"), "saved");
    ::close(sock);
    ::chmod(s(d / "locked").c_str(), 0755);
}

// What a save must keep of a file: its bytes aside, which file it is and who owns it.
struct Identity {
    ino_t inode;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    nlink_t links;
    bool operator==(const Identity&) const = default;
};

Identity identity(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return {st.st_ino, st.st_uid, st.st_gid, st.st_mode & 07777, st.st_nlink};
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

std::map<std::string, std::string> snapshot(const fs::path& root);

std::string lines(int count, const char* word) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += "line " + std::to_string(i) + " of the " + word + "\n";
    return out;
}

// On a nearly full disk, a save that needs more room than is left fails with the system's message
// and leaves every byte, the inode, its names and the free space as they were, whether it is
// written in place because other names share the file or because its folder takes no new file
// (immutable, so even root cannot add one), and whether or not the file system can reserve space.
// A save that needs no more room still succeeds there, in place.
TEST(FsWriteFullDisk, AFailedSaveLeavesTheFileAsItWas) {
    using Kind = testing_shell::ScratchMount::Kind;
    struct Case {
        const char* name;
        Kind kind;
        bool second_name;  // else the folder is immutable
    };
    const Case cases[] = {
        {"tmpfs, a second name", Kind::Tmpfs, true},
        {"ext4, an immutable folder", Kind::Ext4, false},
        {"ext4 without space reservation, an immutable folder", Kind::Ext4WithoutExtents, false},
    };
    const std::string old_text = lines(3000, "notes");
    OwnDataFolder data;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_shell::ScratchMount disk(c.kind, 8 << 20);
        if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
        fs::path folder = disk.path() / "project";
        fs::path file = folder / "notes.txt";
        write(file, old_text);
        if (c.second_name) fs::create_hard_link(file, folder / "same-notes.txt");
        write(disk.path() / "spare", std::string(64 << 10, 's'));
        disk.fill();
        fs::remove(disk.path() / "spare");  // room for part of what the save adds
        if (!c.second_name) {
            ASSERT_EQ(testing_shell::ScratchMount::set_immutable(folder, true), 0);
        }
        const auto names = names_in(folder);
        const Identity before = identity(file);
        const auto free_blocks = [&] {
            struct statvfs vfs {};
            EXPECT_EQ(::statvfs(disk.path().c_str(), &vfs), 0);
            return vfs.f_bfree;
        };
        const auto free_before = free_blocks();

        auto saved = fs_cmds::write_file(s(file), old_text + lines(10000, "additions"));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), s(file) + ": No space left on device (os error 28)");
        EXPECT_EQ(testing_shell::read(file), old_text);
        EXPECT_EQ(identity(file), before);
        EXPECT_EQ(names_in(folder), names);
        EXPECT_EQ(free_blocks(), free_before);
        EXPECT_EQ(data.count("unfinished-saves"), 0u);

        const std::string shorter = lines(1000, "notes");
        ASSERT_TRUE(fs_cmds::write_file(s(file), shorter));
        EXPECT_EQ(testing_shell::read(file), shorter);
        EXPECT_EQ(identity(file), before);
        EXPECT_EQ(names_in(folder), names);
    }
}

// An in-place save whose earlier version finds no room in the data folder is refused before the
// file changes, with a sentence saying so.
TEST(FsWriteFullDisk, AnInPlaceSaveWithNoRoomToKeepTheEarlierVersionIsRefused) {
    testing_shell::ScratchMount disk(testing_shell::ScratchMount::Kind::Tmpfs, 1 << 20);
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    OwnDataFolder data(disk.path());
    fs::create_directories(data.app_data() / "unfinished-saves");
    disk.fill();
    testing_shell::TempDir tmp;
    fs::path file = tmp.path() / "notes.txt";
    const std::string old_text = lines(3000, "notes");
    write(file, old_text);
    fs::create_hard_link(file, tmp.path() / "same-notes.txt");
    const Identity before = identity(file);

    auto saved = fs_cmds::write_file(s(file), "new text\n");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), s(file) +
                                 ": Could not keep a copy of the file before saving it in place: No space left on "
                                 "device (os error 28). The file was not changed.");
    EXPECT_EQ(testing_shell::read(file), old_text);
    EXPECT_EQ(identity(file), before);
    EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"notes.txt", "same-notes.txt"}));
    EXPECT_EQ(data.count("unfinished-saves"), 0u);
}

using testing_shell::acl;
using testing_shell::attributes;

// A file capability (security.capability) of the kernel's second form: CAP_NET_BIND_SERVICE
// permitted and effective.
std::string capability_bind_service() {
    std::string out;
    for (std::uint32_t word : {0x02000001u, 1u << 10, 0u, 0u, 0u})
        for (int i = 0; i < 4; ++i) out += static_cast<char>((word >> (8 * i)) & 0xff);
    return out;
}

// On ext4: a save replaces the file with one carrying its extended attributes and its ACL (read
// back the same, the mode with them), and a file without an ACL gets none from its folder's
// default ACL. A file capability, which written bytes take away, survives too, in place as well.
TEST(FsWriteMounted, ASaveKeepsExtendedAttributesAndTheAcl) {
    testing_shell::ScratchMount disk(testing_shell::ScratchMount::Kind::Ext4, 16 << 20);
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    OwnDataFolder data;
    constexpr std::uint32_t NONE = 0xffffffff;
    // user::rw- user:1234:rw- group::r-- mask::rw- other::---
    const std::string shared_acl =
        acl({{0x01, 6, NONE}, {0x02, 6, 1234}, {0x04, 4, NONE}, {0x10, 6, NONE}, {0x20, 0, NONE}});
    fs::path folder = disk.path() / "project";
    fs::create_directories(folder);
    ASSERT_EQ(::setxattr(folder.c_str(), "system.posix_acl_default", shared_acl.data(), shared_acl.size(), 0), 0);
    struct Case {
        const char* name;
        std::map<std::string, std::string> set;
    };
    const Case cases[] = {
        {"tagged.txt", {{"user.tag", "hello-tag"}}},
        {"shared.txt", {{"system.posix_acl_access", shared_acl}}},
        {"plain.txt", {}},
        {"capable", {{"security.capability", capability_bind_service()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = folder / c.name;
        write(file, "old text\n");
        (void)::removexattr(file.c_str(), "system.posix_acl_access");  // the folder's default
        ::chmod(file.c_str(), 0640);
        for (const auto& [name, value] : c.set)
            ASSERT_EQ(::setxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
        const auto attrs = attributes(file);
        ASSERT_EQ(attrs.size(), c.set.size());
        const Identity before = identity(file);

        ASSERT_TRUE(fs_cmds::write_file(s(file), "new text\n"));
        EXPECT_EQ(testing_shell::read(file), "new text\n");
        EXPECT_EQ(attributes(file), attrs);
        const Identity after = identity(file);
        EXPECT_NE(after.inode, before.inode);  // a new file, given them before it took the name
        EXPECT_EQ(std::tie(after.uid, after.gid, after.mode, after.links),
                  std::tie(before.uid, before.gid, before.mode, before.links));
    }
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"tagged.txt", "shared.txt", "plain.txt", "capable"}));

    fs::create_hard_link(folder / "capable", folder / "same-capable");
    const Identity before = identity(folder / "capable");
    ASSERT_TRUE(fs_cmds::write_file(s(folder / "capable"), "in place\n"));
    EXPECT_EQ(testing_shell::read(folder / "same-capable"), "in place\n");
    EXPECT_EQ(identity(folder / "capable"), before);
    EXPECT_EQ(attributes(folder / "capable"),
              (std::map<std::string, std::string>{{"security.capability", capability_bind_service()}}));
}

// In an append-only folder no name can go: saves write the file in place (the same inode) and a
// new file gets its name directly, so three saves and a new file leave no other file there.
TEST(FsWriteMounted, AnAppendOnlyFolderGetsNoOtherFile) {
    testing_shell::ScratchMount disk(testing_shell::ScratchMount::Kind::Ext4, 16 << 20);
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    OwnDataFolder data;
    fs::path folder = disk.path() / "ao";
    write(folder / "ao.txt", "first\n");
    ASSERT_EQ(testing_shell::ScratchMount::set_append_only(folder, true), 0);
    const Identity before = identity(folder / "ao.txt");
    for (const std::string& text : {lines(200, "second"), std::string("third\n"), lines(50, "fourth")}) {
        auto saved = fs_cmds::write_file(s(folder / "ao.txt"), text);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(testing_shell::read(folder / "ao.txt"), text);
        EXPECT_EQ(identity(folder / "ao.txt"), before);
        EXPECT_EQ(names_in(folder), std::set<std::string>{"ao.txt"});
    }
    ASSERT_TRUE(fs_cmds::write_file(s(folder / "new.txt"), "fresh\n"));
    EXPECT_EQ(testing_shell::read(folder / "new.txt"), "fresh\n");
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"ao.txt", "new.txt"}));
    EXPECT_EQ(data.count("unfinished-saves"), 0u);
    EXPECT_EQ(testing_shell::ScratchMount::set_append_only(folder, false), 0);
}

// A refused save names the file, versioned or not, and leaves it as it was.
TEST(FsWriteMounted, ARefusedSaveNamesTheFile) {
    testing_shell::ScratchMount disk(testing_shell::ScratchMount::Kind::Ext4, 16 << 20);
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    OwnDataFolder data;
    fs::path file = disk.path() / "imm.txt";
    write(file, "kept\n");
    ASSERT_EQ(testing_shell::ScratchMount::set_immutable(file, true), 0);
    for (const auto& version : {std::optional<std::string>{}, std::optional{fs_cmds::version_of("kept\n")}}) {
        auto saved = fs_cmds::write_file(s(file), "edited\n", version);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), s(file) + ": Operation not permitted (os error 1)");
    }
    EXPECT_EQ(testing_shell::ScratchMount::set_immutable(file, false), 0);
    EXPECT_EQ(testing_shell::read(file), "kept\n");
}

// A save keeps the file's owner, group, mode and other names: by a new file given them, or, where
// that cannot be (a second name, a saver who may not give the file away), by writing in place.
TEST(FsWrite, ASaveKeepsOwnerGroupModeAndLinks) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "there is no \"nobody\" user to save as";
    struct Case {
        const char* name;
        mode_t mode;
        bool second_name;
        bool as_nobody;
    };
    const Case cases[] = {
        {"another owner", 0640, false, false},
        {"a second name", 0604, true, false},
        {"a saver who may not give the file away", 0666, false, true},
    };
    testing_shell::TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    OwnDataFolder data;
    // The saver's own data folder, where a save in place keeps the earlier version.
    fs::path nobody_data = tmp.path() / "nobody-data";
    fs::create_directory(nobody_data);
    ASSERT_EQ(::chown(nobody_data.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = tmp.path() / c.name;
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0777);
        fs::path file = folder / "shared.txt";
        write(file, "old text\n");
        ASSERT_EQ(::chown(file.c_str(), 1234, 5678), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        if (c.second_name) fs::create_hard_link(file, folder / "other-name.txt");
        const Identity before = identity(file);

        if (c.as_nobody) {
            pid_t child = ::fork();
            if (child == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
                    ::_exit(2);
                ::setenv("XDG_DATA_HOME", nobody_data.c_str(), 1);
                auto saved = fs_cmds::write_file(s(file), "new text\n");
                if (!saved) std::fprintf(stderr, "%s\n", saved.error().c_str());
                ::_exit(saved ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            ASSERT_TRUE(fs_cmds::write_file(s(file), "new text\n"));
        }
        EXPECT_EQ(testing_shell::read(file), "new text\n");
        Identity after = identity(file);
        EXPECT_EQ(std::tie(after.uid, after.gid, after.mode, after.links),
                  std::tie(before.uid, before.gid, before.mode, before.links));
        if (c.second_name || c.as_nobody) {
            EXPECT_EQ(after.inode, before.inode);
        }
        if (c.second_name) {
            EXPECT_EQ(testing_shell::read(folder / "other-name.txt"), "new text\n");
        }
        EXPECT_EQ(names_in(folder).size(), c.second_name ? 2u : 1u);
    }
}

bool can_pause_saves() {
    files::Fd probe(static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC)));
    return static_cast<bool>(probe);
}

// How a save reads its text before it writes it over the file.
enum class Save {
    Renamed,  // once: into a new file that takes the name
    InPlace,  // twice: first to keep it beside the file's earlier version, then into the file
};

// Saves `content` to `file` in a child process and kills it with `kill -9` in the middle of the
// write. It is caught there for sure: the second half of the text is not in memory, so the
// kernel's copy of it waits on a userfaultfd whose watcher tells the test. A save in place reads
// the text once before that (a text of 16 MiB or more): the watcher gives those reads their pages,
// then takes the pages away again for the write. The child must not finish first: false if it did.
bool kill_in_the_middle_of_a_save(const fs::path& file, std::string content, Save how = Save::InPlace) {
    int paused[2];
    if (::pipe(paused) != 0) return false;
    pid_t child = ::fork();
    if (child == 0) {
        // The whole pages of the second half, and a copy of them to give the reads before the write.
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto base = reinterpret_cast<std::uintptr_t>(content.data());
        const auto from = ((base + content.size() / 2 + page - 1) & ~(page - 1)) - base;
        const auto to = ((base + content.size()) & ~(page - 1)) - base;
        void* pages = ::mmap(nullptr, to - from, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) ::_exit(2);
        std::memcpy(pages, content.data() + from, to - from);
        int uffd = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC));
        uffdio_api api{.api = UFFD_API, .features = 0, .ioctls = 0};
        uffdio_register range{
            .range = {.start = base + from, .len = to - from}, .mode = UFFDIO_REGISTER_MODE_MISSING, .ioctls = 0};
        if (uffd < 0 || ::ioctl(uffd, UFFDIO_API, &api) != 0 ||
            ::madvise(content.data() + from, to - from, MADV_DONTNEED) != 0 ||
            ::ioctl(uffd, UFFDIO_REGISTER, &range) != 0)
            ::_exit(2);
        const int reads_before = how == Save::InPlace ? 1 : 0;
        constexpr std::uintptr_t BACK = 4 << 20;
        if (how == Save::InPlace && to - from <= BACK + page) ::_exit(2);  // the text is too short
        std::thread([=, out = paused[1], start = base + from, end = base + to] {
            for (int reads = 0;;) {
                uffd_msg message{};
                if (::read(uffd, &message, sizeof message) != sizeof message) continue;
                if (message.event != UFFD_EVENT_PAGEFAULT) continue;
                if (reads == reads_before) {
                    (void)!::write(out, "p", 1);
                    ::pause();
                }
                // An earlier read: its page, in order; after the last one all go again.
                const auto at = message.arg.pagefault.address & ~(page - 1);
                uffdio_copy copy{.dst = at,
                                 .src = reinterpret_cast<std::uintptr_t>(pages) + (at - start),
                                 .len = page,
                                 .mode = 0,
                                 .copy = 0};
                if (::ioctl(uffd, UFFDIO_COPY, &copy) != 0) {
                    uffdio_range woken{.start = at, .len = page};
                    (void)::ioctl(uffd, UFFDIO_WAKE, &woken);
                }
                if (at == end - page) {
                    ++reads;
                    // The kernel copies up to a large page at a time, and may read such a stretch
                    // again: the pages that close to the end stay.
                    (void)::madvise(reinterpret_cast<void*>(start), end - BACK - start, MADV_DONTNEED);
                }
            }
        }).detach();
        (void)fs_cmds::write_file(s(file), content);
        ::_exit(0);
    }
    ::close(paused[1]);
    char byte = 0;
    bool reached = ::read(paused[0], &byte, 1) == 1;
    ::close(paused[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && reached && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// `kill -9` in the middle of a large save: the file keeps its old bytes and the folder holds no
// other file.
TEST(FsWrite, AKilledSaveLeavesTheFileWholeAndNothingBeside) {
    if (!can_pause_saves()) GTEST_SKIP() << "pausing a save inside the kernel needs userfaultfd (root)";
    OwnDataFolder data;
    testing_shell::TempDir tmp;
    fs::path file = tmp.path() / "big.txt";
    const std::string old_text = lines(20000, "old text");
    write(file, old_text);
    ASSERT_TRUE(kill_in_the_middle_of_a_save(file, std::string(64 << 20, 'n'), Save::Renamed))
        << "the save ended without reaching the paused half";
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"big.txt"});
    EXPECT_EQ(testing_shell::read(file), old_text);

    // Files named like a save's temporary file are the user's unless a save recorded them: the
    // next save leaves them.
    write(tmp.path() / "big.txt.tmp.0123abcd", "the user's");
    ASSERT_TRUE(fs_cmds::write_file(s(file), "saved"));
    EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"big.txt", "big.txt.tmp.0123abcd"}));
    EXPECT_EQ(testing_shell::read(file), "saved");
    EXPECT_EQ(data.count("save-temporaries"), 0u);
}

// A save written in place (the file has a second name) killed midway leaves the file torn; the
// earlier version, kept in the data folder, is listed naming the file and goes back on request,
// with the file's inode and both names. Killed again, the user may keep the file as it is instead.
TEST(FsWrite, AKilledInPlaceSaveIsFoundAndPutBack) {
    if (!can_pause_saves()) GTEST_SKIP() << "pausing a save inside the kernel needs userfaultfd (root)";
    OwnDataFolder data;
    testing_shell::TempDir tmp;
    fs::path file = tmp.path() / "big.txt";
    const std::string old_text = lines(20000, "old text");
    write(file, old_text);
    fs::create_hard_link(file, tmp.path() / "same-big.txt");
    ::chmod(file.c_str(), 0640);
    const Identity before = identity(file);
    const auto names = names_in(tmp.path());

    ASSERT_TRUE(kill_in_the_middle_of_a_save(file, std::string(64 << 20, 'n')));
    EXPECT_EQ(names_in(tmp.path()), names);
    EXPECT_TRUE(testing_shell::read(file).starts_with(std::string(4096, 'n')));  // torn
    auto listed = fs_cmds::fs_unfinished_saves();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().path, s(file));
    EXPECT_EQ(json(nlohmann::ordered_json(listed->front())).size(),
              7u);  // id, path, startedAt, state, changedAt, movedTo, hasText

    ASSERT_TRUE(fs_cmds::fs_restore_unfinished_save(listed->front().id, std::nullopt));
    EXPECT_EQ(testing_shell::read(file), old_text);
    EXPECT_EQ(testing_shell::read(tmp.path() / "same-big.txt"), old_text);
    EXPECT_EQ(identity(file), before);
    EXPECT_EQ(names_in(tmp.path()), names);
    EXPECT_TRUE(fs_cmds::fs_unfinished_saves()->empty());
    EXPECT_EQ(data.count("unfinished-saves"), 0u);
    EXPECT_EQ(fs_cmds::fs_restore_unfinished_save(listed->front().id, std::nullopt).error(),
              "There is no such unfinished save.");
    EXPECT_EQ(fs_cmds::fs_forget_unfinished_save("../../etc").error(), "There is no such unfinished save.");

    ASSERT_TRUE(kill_in_the_middle_of_a_save(file, std::string(64 << 20, 'm')));
    listed = fs_cmds::fs_unfinished_saves();
    ASSERT_EQ(listed->size(), 1u);
    ASSERT_TRUE(fs_cmds::fs_forget_unfinished_save(listed->front().id));
    EXPECT_TRUE(fs_cmds::fs_unfinished_saves()->empty());
    EXPECT_TRUE(testing_shell::read(file).starts_with(std::string(4096, 'm')));

    // A save in place that finishes keeps nothing.
    ASSERT_TRUE(fs_cmds::write_file(s(file), "done\n"));
    EXPECT_EQ(testing_shell::read(tmp.path() / "same-big.txt"), "done\n");
    EXPECT_EQ(data.count("unfinished-saves"), 0u);
}

// Stopped twice before the user chose, a file's notice still offers the bytes it had before the
// first stop, never the torn bytes of the second, and both names get them back. A save that
// finishes lets every kept copy of the file go, by whichever name it saved, so that none is
// offered over it later.
TEST(FsWrite, AStoppedSaveOffersTheTrueEarlierVersionUntilASaveFinishes) {
    if (!can_pause_saves()) GTEST_SKIP() << "pausing a save inside the kernel needs userfaultfd (root)";
    OwnDataFolder data;
    testing_shell::TempDir tmp;
    fs::path file = tmp.path() / "big.txt";
    fs::path other = tmp.path() / "same-big.txt";
    const std::string old_text = lines(20000, "old text");
    write(file, old_text);
    fs::create_hard_link(file, other);

    ASSERT_TRUE(kill_in_the_middle_of_a_save(file, std::string(64 << 20, 'n')));
    auto first = fs_cmds::fs_unfinished_saves();  // the next start
    ASSERT_EQ(first->size(), 1u);
    ASSERT_TRUE(kill_in_the_middle_of_a_save(file, std::string(64 << 20, 'm')));
    EXPECT_TRUE(testing_shell::read(file).starts_with(std::string(4096, 'm')));
    auto second = fs_cmds::fs_unfinished_saves();
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ(second->front().state, "torn");
    EXPECT_GT(second->front().startedAt, first->front().startedAt);    // the later stop's time
    auto text = fs_cmds::fs_unfinished_save_text(second->front().id);  // the later save's
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->bytes.size() == 64 << 20 && text->bytes.find_first_not_of('m') == std::string::npos);
    auto note = fs_cmds::fs_restore_unfinished_save(second->front().id, std::nullopt);
    ASSERT_TRUE(note) << note.error();
    EXPECT_TRUE(note->is_null());
    EXPECT_EQ(testing_shell::read(file), old_text);
    EXPECT_EQ(testing_shell::read(other), old_text);
    EXPECT_EQ(data.count("unfinished-saves"), 0u);

    // Stopped, changed by another program, then saved to the end by its other name.
    ASSERT_TRUE(kill_in_the_middle_of_a_save(file, std::string(64 << 20, 'n')));
    ASSERT_EQ(fs_cmds::fs_unfinished_saves()->size(), 1u);
    std::ofstream(file, std::ios::app) << "appended\n";
    ASSERT_TRUE(fs_cmds::write_file(s(other), "the good save\n"));
    EXPECT_TRUE(fs_cmds::fs_unfinished_saves()->empty());
    EXPECT_EQ(data.count("unfinished-saves"), 0u);
    EXPECT_EQ(testing_shell::read(file), "the good save\n");
}

// Writes `bytes` into the file itself (the same inode), as another program may.
void rewrite(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A stopped save keeps the text it was writing, and every start judges the file by it: the torn
// file, the new text whole, new bytes up to a page seam with the earlier ones after it, or the
// earlier bytes with new ones past their end (where no space can be reserved those go first) are
// as the stop left it; the earlier bytes let the copy go; anything else is a change by another
// program, whenever it was made. A save of the bytes already there lets nothing go.
TEST(FsWrite, AStoppedSaveKeepsItsTextAndJudgesTheFileByIt) {
    if (!can_pause_saves()) GTEST_SKIP() << "pausing a save inside the kernel needs userfaultfd (root)";
    OwnDataFolder data;
    testing_shell::TempDir tmp;
    fs::path file = tmp.path() / "big.txt";
    const std::string old_text = lines(20000, "old text");
    const std::string new_text = lines(2000, "typed at the top") + std::string(16 << 20, 'n');
    write(file, old_text);
    fs::create_hard_link(file, tmp.path() / "same-big.txt");
    ASSERT_TRUE(kill_in_the_middle_of_a_save(file, new_text));
    const std::string torn = testing_shell::read(file);
    ASSERT_TRUE(torn.starts_with("line 1 of the typed at the top\n"));

    auto listed = fs_cmds::fs_unfinished_saves();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE(listed->front().hasText);
    const std::string id = listed->front().id;
    auto text = fs_cmds::fs_unfinished_save_text(id);
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(text->bytes == new_text);
    EXPECT_EQ(fs_cmds::fs_unfinished_save_text("0123456789abcdef").error(), "That save kept no text.");
    for (const auto& name : fs::directory_iterator(data.app_data() / "unfinished-saves"))
        EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << name.path();

    // Writing back the bytes the stop left changes nothing and lets nothing go.
    ASSERT_TRUE(fs_cmds::write_file(s(file), torn));
    EXPECT_EQ(fs_cmds::fs_unfinished_saves()->size(), 1u);

    constexpr std::size_t SEAM = 3 * 4096;
    const auto before = old_text.size();
    const std::pair<const char*, std::string> cases[] = {
        {"torn", torn},
        {"torn", new_text},
        {"torn", new_text.substr(0, SEAM) + old_text.substr(SEAM)},
        {"torn", old_text + new_text.substr(before, 10000)},
        {"changed", torn + "a line written by another program\n"},
        {"changed", torn.substr(0, before - 1)},
        {"changed", new_text.substr(0, SEAM) + "X" + old_text.substr(SEAM + 1)},
        {"changed", new_text.substr(0, SEAM + 100) + old_text.substr(SEAM + 100)},  // not at a page's end
        {"", old_text},  // the earlier version after all: nothing to offer, the copy goes
    };
    for (const auto& [state, bytes] : cases) {
        rewrite(file, bytes);
        listed = fs_cmds::fs_unfinished_saves();
        ASSERT_EQ(listed->size(), *state ? 1u : 0u);
        if (!*state) continue;
        EXPECT_EQ(listed->front().state, state) << bytes.size() << " bytes";
        if (std::string_view(state) == "changed") {
            EXPECT_FALSE(fs_cmds::fs_restore_unfinished_save(id, std::nullopt));
        }
    }
    EXPECT_EQ(data.count("unfinished-saves"), 0u);

    // Stopped once the whole text was written: a save of that text is the user's own, and finishes.
    ASSERT_TRUE(kill_in_the_middle_of_a_save(file, new_text));
    rewrite(file, new_text);
    ASSERT_TRUE(fs_cmds::write_file(s(file), new_text));
    EXPECT_EQ(data.count("unfinished-saves"), 0u);
    EXPECT_TRUE(testing_shell::read(tmp.path() / "same-big.txt") == new_text);
}

// What became of a file since its save stopped is told, and putting the earlier version back
// writes into the file itself (every name of it), asks before it goes over a later change or makes
// the file again, and names the name it did not restore. A file made again has its owner and mode.
TEST(FsWrite, AStoppedSaveSeesWhatBecameOfTheFileSince) {
    if (!can_pause_saves()) GTEST_SKIP() << "pausing a save inside the kernel needs userfaultfd (root)";
    struct Case {
        const char* name;
        std::function<void(const fs::path& a, const fs::path& b)> since;  // another program, meanwhile
        const char* state;
        const char* moved_to;  // "" when the file keeps its name
        const char* refusal;   // "" when no question is asked; after the path
        const char* note;      // "" when every name was restored; {a} {moved} stand for the paths
        std::vector<const char*> restored;
    };
    const Case cases[] = {
        {"as the stop left it", [](auto&, auto&) {}, "torn", "", "", "", {"a.txt", "b.txt"}},
        {"changed",
         [](auto& a, auto&) { std::ofstream(a, std::ios::app) << "theirs\n"; },
         "changed",
         "",
         " changed since the save stopped. Putting the earlier version back would replace that change.",
         "",
         {"a.txt", "b.txt"}},
        {"renamed",
         [](auto& a, auto& b) {
             fs::remove(b);
             fs::rename(a, a.parent_path() / "c.txt");
         },
         "torn",
         "c.txt",
         "",
         "The earlier version was put back into {moved}, which is that file. {a} was not restored: it is gone.",
         {"c.txt"}},
        {"one name deleted",
         [](auto& a, auto&) { fs::remove(a); },
         "torn",
         "b.txt",
         "",
         "The earlier version was put back into {moved}, which is that file. {a} was not restored: it is gone.",
         {"b.txt"}},
        {"replaced by another file",
         [](auto& a, auto& b) {  // as an editor that saves by renaming a new file over the name
             write(a.parent_path() / "theirs.tmp", "theirs\n");
             fs::remove(b);
             fs::rename(a.parent_path() / "theirs.tmp", a);
         },
         "replaced",
         "",
         " is another file since the save stopped. Putting the earlier version back would write over it.",
         "",
         {"a.txt"}},
        {"gone",
         [](auto& a, auto& b) {
             fs::remove(a);
             fs::remove(b);
         },
         "gone",
         "",
         " is gone since the save stopped. Putting the earlier version back would make it again.",
         "",
         {"a.txt"}},
    };
    OwnDataFolder data;
    const std::string old_text = lines(20000, "old text");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_shell::TempDir tmp;
        fs::path a = tmp.path() / "a.txt", b = tmp.path() / "b.txt";
        write(a, old_text);
        fs::create_hard_link(a, b);
        ASSERT_EQ(::chown(a.c_str(), 1234, 5678), 0);
        ASSERT_EQ(::chmod(a.c_str(), 0640), 0);
        ASSERT_TRUE(kill_in_the_middle_of_a_save(a, std::string(64 << 20, 'n')));
        ASSERT_EQ(fs_cmds::fs_unfinished_saves()->size(), 1u);  // the first start after the stop
        c.since(a, b);

        auto listed = fs_cmds::fs_unfinished_saves();
        ASSERT_EQ(listed->size(), 1u);
        const auto& save = listed->front();
        EXPECT_EQ(save.path, s(a));
        EXPECT_EQ(save.state, c.state);
        EXPECT_EQ(save.movedTo.value_or(""), *c.moved_to ? s(tmp.path() / c.moved_to) : "");
        EXPECT_EQ(save.changedAt.has_value(), save.state == "changed" || save.state == "replaced");
        if (*c.refusal) {
            auto asked = fs_cmds::fs_restore_unfinished_save(save.id, std::nullopt);
            EXPECT_EQ(asked ? "(restored)" : asked.error(), s(a) + c.refusal);
            EXPECT_FALSE(fs_cmds::fs_restore_unfinished_save(save.id, "torn"));
        }
        auto note = fs_cmds::fs_restore_unfinished_save(save.id, save.state);
        ASSERT_TRUE(note) << note.error();
        std::string expected = c.note;
        for (auto [mark, path] : {std::pair{"{a}", s(a)}, std::pair{"{moved}", s(tmp.path() / c.moved_to)}})
            if (auto at = expected.find(mark); at != std::string::npos) expected.replace(at, std::strlen(mark), path);
        EXPECT_EQ(note->is_null() ? "" : note->get<std::string>(), expected);
        std::set<std::string> names;
        for (const char* name : c.restored) {
            names.insert(name);
            EXPECT_EQ(testing_shell::read(tmp.path() / name), old_text) << name;
            const Identity now = identity(tmp.path() / name);
            if (save.state != "replaced") {  // else another program's file, which keeps its own
                EXPECT_EQ(std::tie(now.uid, now.gid, now.mode), std::make_tuple(uid_t{1234}, gid_t{5678}, mode_t{0640}))
                    << name;
            }
        }
        EXPECT_EQ(names_in(tmp.path()), names);
        EXPECT_EQ(data.count("unfinished-saves"), 0u);
    }
}

// On ext4: a file whose save stopped and that was deleted since is made again ("Make it again") with
// its bytes, owner, mode, extended attributes and ACL, as they were when the save began.
TEST(FsWriteMounted, AFileMadeAgainGetsItsAttributesAndAclBack) {
    if (!can_pause_saves()) GTEST_SKIP() << "pausing a save inside the kernel needs userfaultfd (root)";
    testing_shell::ScratchMount disk(testing_shell::ScratchMount::Kind::Ext4, 64 << 20);
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    OwnDataFolder data;
    fs::path file = disk.path() / "tagged.txt", other = disk.path() / "same-tagged.txt";
    const std::string old_text = lines(20000, "old text");
    write(file, old_text);
    fs::create_hard_link(file, other);
    ASSERT_EQ(::chown(file.c_str(), 1234, 2345), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const std::string shared = testing_shell::acl_sharing_with_1234();
    ASSERT_EQ(::setxattr(file.c_str(), "user.tag", "one-tag", 7, 0), 0);
    ASSERT_EQ(::setxattr(file.c_str(), "system.posix_acl_access", shared.data(), shared.size(), 0), 0);
    const auto attrs = attributes(file);
    const Identity before = identity(file);

    ASSERT_TRUE(kill_in_the_middle_of_a_save(file, std::string(16 << 20, 'n')));
    fs::remove(file);
    fs::remove(other);
    auto listed = fs_cmds::fs_unfinished_saves();
    ASSERT_EQ(listed->size(), 1u);
    ASSERT_EQ(listed->front().state, "gone");
    auto note = fs_cmds::fs_restore_unfinished_save(listed->front().id, "gone");
    ASSERT_TRUE(note) << note.error();
    EXPECT_TRUE(note->is_null()) << note->dump();
    EXPECT_EQ(testing_shell::read(file), old_text);
    EXPECT_EQ(attributes(file), attrs);
    const Identity after = identity(file);
    EXPECT_EQ(std::tie(after.uid, after.gid, after.mode), std::tie(before.uid, before.gid, before.mode));
}

// A save removes only what a killed save of its own left, as the data folder's records name it:
// still that file (device and inode), and held by no living writer. The user's own files of such
// names stay, old or fresh, and so does a file that took a recorded name since.
TEST(FsWrite, ASaveRemovesOnlyTheTemporariesItRecorded) {
    OwnDataFolder data;
    testing_shell::TempDir tmp;
    fs::path d = tmp.path();
    write(d / "keep.txt", "old\n");
    write(d / "keep.txt.tmp.0123abcd", "the user's own");
    fs::last_write_time(d / "keep.txt.tmp.0123abcd", fs::file_time_type::clock::now() - std::chrono::hours(1));
    write(d / "notes.txt.tmp.deadbeef", "the user's, fresh");
    write(d / "keep.txt.tmp.aaaaaaaa", "left by a killed save");
    write(d / "keep.txt.tmp.bbbbbbbb", "the user's, under a name a killed save had");
    write(d / "keep.txt.tmp.cccccccc", "being written");
    fs::path records = data.app_data() / "save-temporaries";
    fs::create_directories(records);
    auto record = [&](const char* id, const fs::path& file, const fs::path& inode_of) {
        struct stat st {};
        ASSERT_EQ(::stat(inode_of.c_str(), &st), 0);
        write(records / id, std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n" + s(file));
    };
    record("00000000000000aa", d / "keep.txt.tmp.aaaaaaaa", d / "keep.txt.tmp.aaaaaaaa");
    record("00000000000000bb", d / "keep.txt.tmp.bbbbbbbb", d / "keep.txt");
    record("00000000000000cc", d / "keep.txt.tmp.cccccccc", d / "keep.txt.tmp.cccccccc");
    // Renamed over its target before its record went: the name is gone, the inode is the file's.
    record("00000000000000dd", d / "keep.txt.tmp.dddddddd", d / "keep.txt");
    files::Fd writing(::open((records / "00000000000000cc").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(writing.get(), LOCK_EX), 0);
    const auto before = snapshot(d);

    ASSERT_TRUE(fs_cmds::write_file(s(d / "keep.txt"), "new\n"));
    auto after = snapshot(d);
    EXPECT_EQ(after["keep.txt"], "new\n");
    after["keep.txt"] = before.at("keep.txt");
    auto expected = before;
    expected.erase("keep.txt.tmp.aaaaaaaa");
    EXPECT_EQ(after, expected);
    EXPECT_EQ(names_in(records), std::set<std::string>{"00000000000000cc"});
}

// Duplicate on a full disk: the copy fails with the system's message and takes back everything it
// had created, so no partial file is left to open later as a saved one (a file, or a folder's
// files and subfolders).
TEST(FsChangeFullDisk, AFailedCopyLeavesNoPartialCopy) {
    testing_shell::ScratchMount disk(testing_shell::ScratchMount::Kind::Tmpfs, 4 << 20);
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    fs::path d = disk.path();
    write(d / "report.txt", std::string(1'621'053, 'r'));
    write(d / "docs/a.txt", std::string(16 << 10, 'a'));
    write(d / "docs/sub/c.txt", std::string(16 << 10, 'c'));
    write(d / "docs/b.txt", std::string(700 << 10, 'b'));
    write(d / "spare", std::string(64 << 10, 's'));
    disk.fill();
    fs::remove(d / "spare");  // room for the start of a copy, not for the whole of one
    auto sizes = [&] {
        std::map<std::string, std::uintmax_t> out;
        for (const auto& e : fs::recursive_directory_iterator(d))
            out[e.path().lexically_relative(d).string()] = e.is_regular_file() ? e.file_size() : 0;
        return out;
    };
    const auto before = sizes();

    for (const auto& [from, to] : {std::pair{"report.txt", "report copy.txt"}, std::pair{"docs", "docs copy"}}) {
        auto copied = fs_cmds::fs_copy(s(d / from), s(d / to));
        ASSERT_FALSE(copied) << to;
        EXPECT_EQ(copied.error(), "No space left on device (os error 28)");
        EXPECT_EQ(sizes(), before) << to;
    }
}

// A save that names the version its text was read at writes only over that version: a file changed,
// deleted, or moved away with its folder since then is left as it is, and no folder is made again.
TEST(FsWrite, AVersionedSaveWritesOnlyOverTheVersionItWasReadAt) {
    OwnDataFolder data;
    testing_shell::TempDir tmp;
    fs::path d = tmp.path();
    const std::string read_at = fs_cmds::version_of("line\n");
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        std::optional<std::string_view> error;
        const char* left;  // the file's text afterwards ("" when there is none)
        bool folder_stays = true;
    };
    const Case cases[] = {
        {"unchanged", [] {}, std::nullopt, "mine\n"},
        {"appended", [&] { write(d / "f/notes.txt", "line\nagent\n"); }, fs_cmds::CHANGED_ON_DISK, "line\nagent\n"},
        {"same size", [&] { write(d / "f/notes.txt", "LINE\n"); }, fs_cmds::CHANGED_ON_DISK, "LINE\n"},
        {"deleted", [&] { fs::remove(d / "f/notes.txt"); }, fs_cmds::GONE_FROM_DISK, ""},
        {"folder renamed", [&] { fs::rename(d / "f", d / "g"); }, fs_cmds::GONE_FROM_DISK, "", false},
        {"folder deleted", [&] { fs::remove_all(d / "f"); }, fs_cmds::GONE_FROM_DISK, "", false},
    };
    for (const Case& c : cases) {
        fs::remove_all(d / "f");
        fs::remove_all(d / "g");
        write(d / "f/notes.txt", "line\n");
        c.meanwhile();
        auto saved = fs_cmds::write_file(s(d / "f/notes.txt"), "mine\n", read_at);
        if (c.error)
            EXPECT_EQ(saved ? std::string("saved") : saved.error(), *c.error) << c.name;
        else
            EXPECT_TRUE(saved) << c.name;
        EXPECT_EQ(fs::exists(d / "f/notes.txt") ? testing_shell::read(d / "f/notes.txt") : "", c.left) << c.name;
        EXPECT_EQ(fs::exists(d / "f"), c.folder_stays) << c.name;
    }
    // Without a version the save writes as before, making the folder again.
    ASSERT_TRUE(fs_cmds::write_file(s(d / "f/notes.txt"), "anyway\n"));
    EXPECT_EQ(testing_shell::read(d / "f/notes.txt"), "anyway\n");
}

TEST(FsChange, CreateCopyRenameDeleteTexts) {
    testing_shell::TempDir tmp;
    fs::path d = tmp.path();
    write(d / "p/a/f.txt", "f");
    ::chmod(s(d / "p/a/f.txt").c_str(), 0600);
    fs::create_symlink(d / "p/a/f.txt", d / "p/a/link");

    EXPECT_EQ(fs_cmds::fs_create_dir(s(d / "p/a")).error(), "\"a\" already exists");
    EXPECT_TRUE(fs_cmds::fs_create_dir(s(d / "x/y/z")));
    EXPECT_TRUE(fs::is_directory(d / "x/y/z"));
    fs::create_symlink("nowhere", d / "dangling");
    EXPECT_EQ(fs_cmds::fs_create_dir(s(d / "dangling")).error(), "File exists (os error 17)");

    EXPECT_EQ(fs_cmds::fs_create_file(s(d / "missing/f")).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(fs_cmds::fs_create_file("/").error(), "\"item\" already exists");
    EXPECT_TRUE(fs_cmds::fs_create_file(s(d / "p/new.txt")));
    EXPECT_EQ(fs_cmds::fs_create_file(s(d / "p/new.txt")).error(), "\"new.txt\" already exists");
    EXPECT_EQ(fs_cmds::fs_create_file("p/rel").error(), "Path must be absolute and contain no \"..\"");

    EXPECT_EQ(fs_cmds::fs_copy(s(d / "p/a"), s(d / "p/a/sub")).error(), "Cannot copy a folder into itself");
    fs::create_directory_symlink(d / "p/a", d / "alias");
    EXPECT_EQ(fs_cmds::fs_copy(s(d / "p/a"), s(d / "alias/sub")).error(), "Cannot copy a folder into itself");
    ASSERT_TRUE(fs_cmds::fs_copy(s(d / "p/a"), s(d / "p/ab")));
    EXPECT_EQ(testing_shell::read(d / "p/ab/f.txt"), "f");
    EXPECT_EQ(fs::status(d / "p/ab/f.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "p/ab/link")));  // links are left out
    EXPECT_TRUE(fs_cmds::fs_copy(s(d / "p/a/link"), s(d / "p/copied-link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "p/copied-link")));
    EXPECT_EQ(fs_cmds::fs_copy(s(d / "p/a"), s(d / "p/ab")).error(), "\"ab\" already exists");

    EXPECT_TRUE(fs_cmds::fs_rename(s(d / "p/a"), s(d) + "//p/a/"));
    EXPECT_EQ(fs_cmds::fs_rename(s(d / "p/a"), s(d / "p/a/in")).error(), "Cannot move a folder into itself");
    EXPECT_EQ(fs_cmds::fs_rename(s(d / "p/new.txt"), s(d / "p/a/f.txt")).error(), "\"f.txt\" already exists");
    fs::create_symlink(d / "p/new.txt", d / "p/points-at-new");
    ASSERT_TRUE(fs_cmds::fs_rename(s(d / "p/new.txt"), s(d / "p/points-at-new")));
    EXPECT_FALSE(fs::is_symlink(d / "p/points-at-new"));
    EXPECT_FALSE(fs::exists(d / "p/new.txt"));

    EXPECT_EQ(fs_cmds::fs_delete("/").error(), "Refusing to delete a drive root");
    EXPECT_EQ(fs_cmds::fs_delete("//").error(), "Refusing to delete a drive root");
    EXPECT_EQ(fs_cmds::fs_delete("//.").error(), "Path must be absolute and contain no \"..\"");
    ASSERT_TRUE(fs_cmds::fs_delete(s(d / "alias")));
    EXPECT_TRUE(fs::exists(d / "p/a/f.txt"));
    EXPECT_EQ(fs_cmds::fs_delete(s(d / "gone")).error(), "No such file or directory (os error 2)");
    ASSERT_TRUE(fs_cmds::fs_delete(s(d / "p")));
    EXPECT_FALSE(fs::exists(d / "p"));
}

// Every file below `root` (links not followed) with its bytes, or its link text.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        auto rel = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "/";
        else
            out[rel] = testing_shell::read(it->path());
    }
    return out;
}

// A link written with trailing slashes names the link itself: deleted, moved or left out of a copy
// as a link, and the folder or file it points to outside the project keeps every byte.
TEST(FsChange, LinksWithTrailingSlashesAreChangedAsLinks) {
    struct Case {
        const char* target;  // what the link points to
        const char* ending;
    };
    const Case cases[] = {{"folder", ""},   {"folder", "/"},   {"folder", "//"},
                          {"file.txt", ""}, {"file.txt", "/"}, {"file.txt", "//"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " + \"" + c.ending + "\"");
        testing_shell::TempDir tmp;
        fs::path outside = tmp.path() / "outside";
        write(outside / "folder/keep.txt", "kept");
        write(outside / "folder/deep/more.bin", std::string("\0\1\2", 3));
        write(outside / "file.txt", "outside text");
        const auto before = snapshot(outside);
        fs::path proj = tmp.path() / "proj";
        fs::create_directories(proj);
        auto fresh_link = [&] {
            fs::remove(proj / "link");
            fs::create_symlink(outside / c.target, proj / "link");
        };
        std::string link = s(proj / "link") + c.ending;

        fresh_link();
        ASSERT_TRUE(fs_cmds::fs_copy(link, s(proj / "copy")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(proj / "copy")));  // a link is never copied

        auto renamed = fs_cmds::fs_rename(link, s(proj / "moved"));
        ASSERT_TRUE(renamed) << renamed.error();
        EXPECT_TRUE(fs::is_symlink(proj / "moved"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(proj / "link")));
        fs::remove(proj / "moved");

        fresh_link();
        auto deleted = fs_cmds::fs_delete(link);
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_FALSE(fs::exists(fs::symlink_status(proj / "link")));
        EXPECT_EQ(snapshot(outside), before);
        EXPECT_TRUE(fs::is_empty(proj));
    }
}

class FsOpen : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_tmp.path() / "bin");
        m_log = m_tmp.path() / "opened.log";
        write(m_tmp.path() / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + s(m_log) + "'\n");
        ::chmod(s(m_tmp.path() / "bin/xdg-open").c_str(), 0755);
        ::setenv("PATH", (s(m_tmp.path() / "bin") + ":/usr/bin:/bin").c_str(), 1);
    }
    // The opener's arguments once it has run.
    std::string opened(std::size_t lines) {
        for (int i = 0; i < 500; ++i) {
            std::string text = testing_shell::read(m_log);
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return testing_shell::read(m_log);
    }
    testing_shell::TempDir m_tmp;
    fs::path m_log;
};

TEST_F(FsOpen, RefusesLaunchersAndStartsTheOpener) {
    fs::path d = m_tmp.path() / "files";
    const char* refused[] = {"build.SH", "Tool.AppImage", "app.desktop", "run"};
    for (const char* f : refused) write(d / f, "x");
    ::chmod(s(d / "run").c_str(), 0755);
    fs::create_symlink(d / "build.SH", d / "script-link");
    fs::create_symlink(d / "none", d / "dangling");
    fs::create_directories(d / "Tools.app");
    write(d / ".sh", "x");
    write(d / "notes.txt", "x");

    for (const char* f : refused)
        EXPECT_EQ(fs_cmds::fs_open_default(s(d / f)).error(), "Won't launch an executable or script from the file tree")
            << f;
    EXPECT_EQ(fs_cmds::fs_open_default(s(d / "script-link")).error(),
              "Won't launch an executable or script from the file tree");
    EXPECT_EQ(fs_cmds::fs_open_default(s(d / "dangling")).error(), "Path no longer exists");
    EXPECT_EQ(fs_cmds::fs_reveal(s(d / "dangling")).error(), "Path no longer exists");
    EXPECT_EQ(fs_cmds::fs_open_default("-x").error(), "Path must be absolute and contain no \"..\"");

    ASSERT_TRUE(fs_cmds::fs_open_default(s(d / "Tools.app")));
    EXPECT_EQ(opened(1), s(d / "Tools.app") + "\n");
    ASSERT_TRUE(fs_cmds::fs_open_default(s(d / ".sh")));
    ASSERT_TRUE(fs_cmds::fs_reveal(s(d / "notes.txt")));
    ASSERT_TRUE(fs_cmds::fs_reveal("/"));
    // The openers run independently, so their lines may come in any order.
    std::string text = opened(4);
    std::multiset<std::string> lines;
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.insert(text.substr(at, nl - at));
    EXPECT_EQ(lines, (std::multiset<std::string>{s(d / "Tools.app"), s(d / ".sh"), s(d), "/"}));
}

// No xdg-open on the PATH: the sentence names the opener and the path, not a missing file. One that
// cannot be run keeps the system's own reason.
TEST_F(FsOpen, AMissingOpenerIsNamed) {
    fs::path d = m_tmp.path() / "files";
    write(d / "notes.txt", "x");
    fs::create_directories(m_tmp.path() / "nothing");
    ::setenv("PATH", (s(m_tmp.path() / "nothing") + ":" + s(m_tmp.path() / "gone")).c_str(), 1);
    EXPECT_EQ(fs_cmds::fs_open_default(s(d / "notes.txt")).error(),
              "No opener (xdg-open) is installed to open " + s(d / "notes.txt"));
    EXPECT_EQ(fs_cmds::fs_reveal(s(d / "notes.txt")).error(), "No opener (xdg-open) is installed to open " + s(d));

    ::chmod(s(m_tmp.path() / "bin/xdg-open").c_str(), 0644);
    ::setenv("PATH", s(m_tmp.path() / "bin").c_str(), 1);
    EXPECT_EQ(fs_cmds::fs_open_default(s(d / "notes.txt")).error(), "Permission denied (os error 13)");
}

TEST_F(FsOpen, TheOpenerGetsNoDescriptorOrBlockedSignalOfOurs) {
    // One line, so the test can wait for it: the leaked descriptor, if any, and the blocked signals.
    write(m_tmp.path() / "bin/xdg-open",
          "#!/bin/sh\nfd=\n[ -e /proc/$$/fd/77 ] && fd='descriptor 77, '\necho \"$fd$(grep SigBlk /proc/$$/status)\" "
          ">> '" +
              s(m_log) + "'\n");
    write(m_tmp.path() / "notes.txt", "x");
    ASSERT_EQ(::dup2(0, 77), 77);  // no close-on-exec
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &old);
    ASSERT_TRUE(fs_cmds::fs_open_default(s(m_tmp.path() / "notes.txt")));
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(77);
    EXPECT_EQ(opened(1), "SigBlk:\t0000000000000000\n");
}

// An opener that fails is a failure, named with the path; xdg-open ends with 3 when no
// application can open the path.
TEST_F(FsOpen, AFailedOpenerSaysSoWithThePath) {
    std::string notes = s(m_tmp.path() / "notes.txt");
    write(notes, "x");
    struct Case {
        std::string script, error;
    };
    for (const auto& c : std::vector<Case>{
             {"exit 3", "No application is set up to open " + notes},
             {"exit 4", "Could not open " + notes + " (xdg-open ended with status 4)"},
             {"kill -TERM $$", "Could not open " + notes + " (xdg-open ended with signal 15)"},
         }) {
        write(m_tmp.path() / "bin/xdg-open", "#!/bin/sh\n" + c.script + "\n");
        ::chmod(s(m_tmp.path() / "bin/xdg-open").c_str(), 0755);
        auto opened = fs_cmds::fs_open_default(notes);
        ASSERT_FALSE(opened) << c.script;
        EXPECT_EQ(opened.error(), c.error);
    }
    write(m_tmp.path() / "bin/xdg-open", "#!/bin/sh\nexit 3\n");
    EXPECT_EQ(fs_cmds::fs_reveal(notes).error(), "No application is set up to open " + s(m_tmp.path()));
}

TEST(FsCommands, RoundTripAndRefusalsThroughDispatch) {
    testing_shell::TempDir tmp;
    std::string file = s(tmp.path() / "sub/crlf.txt");
    std::string content = "line one\r\nline two\r\n\xE2\x82\xAC\n";
    // Pooled commands run concurrently: each waits for the previous answer.
    testing_shell::TempDir data;
    testing_shell::DispatchProcess p({{"XDG_DATA_HOME", s(data.path())}});
    auto ask = [&](int id, const char* cmd, json args) {
        p.send({{"id", id}, {"cmd", cmd}, {"args", args}});
        return *p.answer(id);
    };
    EXPECT_EQ(ask(1, "fs_write_file", {{"path", file}, {"content", content}}), (json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(ask(2, "fs_exists", {{"path", file}})["ok"], true);
    EXPECT_EQ(ask(3, "fs_read_file", {{"path", file}})["ok"], content);
    EXPECT_EQ(ask(4, "fs_delete", {{"path", "relative/x"}})["err"], "Path must be absolute and contain no \"..\"");
    EXPECT_EQ(ask(5, "fs_rename", {{"from", file}, {"to", "/a/../b"}})["err"],
              "Path must be absolute and contain no \"..\"");
    EXPECT_EQ(ask(6, "fs_list_dir", {{"path", file}})["err"], "Not a directory: " + file);

    // "dir/." is the folder itself: refused before anything is removed.
    std::string folder = s(tmp.path() / "sub");
    EXPECT_EQ(ask(7, "fs_delete", {{"path", folder + "/."}})["err"], "Path must be absolute and contain no \"..\"");
    EXPECT_EQ(ask(8, "fs_exists", {{"path", file}})["ok"], true);
    // A NUL would cut the path at a different file.
    std::string cut = file + std::string("\0.bak", 5);
    EXPECT_EQ(ask(9, "fs_read_file", {{"path", cut}})["err"], "Path must not contain a NUL character");
    EXPECT_EQ(ask(10, "fs_write_file", {{"path", cut}, {"content", "x"}})["err"],
              "Path must not contain a NUL character");
    EXPECT_EQ(ask(11, "fs_exists", {{"path", cut}})["ok"], false);
    EXPECT_EQ(ask(12, "fs_read_file", {{"path", file}})["ok"], content);
    // What a text tab opens: the same bytes as they are, and the same refusals.
    EXPECT_EQ(ask(30, "fs_read_text", {{"path", file}})["bytes"], base64::encode(content));
    EXPECT_EQ(ask(31, "fs_read_text", {{"path", cut}})["err"], "Path must not contain a NUL character");

    // The page's saves: the text as the raw body, the path URI-encoded and the version in headers;
    // a JSON save may name the version too.
    std::string spaced = s(tmp.path() / "my notes.txt");
    write(spaced, "a\r\nb\r\n");
    std::string encoded;
    for (char c : spaced) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    auto raw = [&](int id, const std::string& bytes, const std::string& version) {
        p.send(
            {{"id", id},
             {"cmd", "fs_write_file"},
             {"body64", base64::encode(bytes)},
             {"headers",
              {{"content-type", "application/octet-stream"}, {"x-file-path", encoded}, {"x-file-version", version}}}});
        return *p.answer(id);
    };
    EXPECT_EQ(raw(20, "a\r\nB\r\n", fs_cmds::version_of("a\r\nb\r\n")), (json{{"id", 20}, {"ok", nullptr}}));
    EXPECT_EQ(testing_shell::read(spaced), "a\r\nB\r\n");
    EXPECT_EQ(raw(21, "lost", fs_cmds::version_of("a\r\nb\r\n"))["err"], fs_cmds::CHANGED_ON_DISK);
    EXPECT_EQ(ask(22, "fs_write_file", {{"path", spaced}, {"content", "x"}, {"expectedVersion", "0"}})["err"],
              fs_cmds::CHANGED_ON_DISK);
    EXPECT_EQ(testing_shell::read(spaced), "a\r\nB\r\n");
    EXPECT_EQ(raw(23, "over", "")["ok"], nullptr);  // no version known: written as before
    EXPECT_EQ(testing_shell::read(spaced), "over");

    // A link to a folder outside, deleted with a trailing slash: only the link goes.
    testing_shell::TempDir outside;
    write(outside.path() / "keep.txt", "kept");
    fs::create_directory_symlink(outside.path(), tmp.path() / "link");
    EXPECT_EQ(ask(13, "fs_delete", {{"path", s(tmp.path() / "link") + "/"}}), (json{{"id", 13}, {"ok", nullptr}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "link")));
    EXPECT_EQ(testing_shell::read(outside.path() / "keep.txt"), "kept");
}

}  // namespace

namespace {

TEST(FsChange, ChangesThatAddOrRemoveFilesRebuildTheSearchIndex) {
    OwnDataFolder data;
    testing_shell::TempDir tmp;
    fs::path d = tmp.path();
    write(d / "a.txt", "a");
    auto before = search_walk::files_for(s(d));
    ASSERT_EQ(before->size(), 1u);

    ASSERT_TRUE(fs_cmds::write_file(s(d / "a.txt"), "changed"));
    EXPECT_EQ(search_walk::files_for(s(d)), before);  // an existing file: the index stays current

    ASSERT_TRUE(fs_cmds::write_file(s(d / "b.txt"), "new"));
    auto after_write = search_walk::files_for(s(d));
    EXPECT_EQ(after_write->size(), 2u);

    ASSERT_TRUE(fs_cmds::fs_delete(s(d / "a.txt")));
    EXPECT_EQ(search_walk::files_for(s(d))->size(), 1u);

    ASSERT_TRUE(fs_cmds::fs_rename(s(d / "b.txt"), s(d / "c.txt")));
    auto renamed = search_walk::files_for(s(d));
    ASSERT_EQ(renamed->size(), 1u);
    EXPECT_EQ(renamed->front(), s(d / "c.txt"));
}

}  // namespace

}  // namespace common_filesystem_fs_cmds_test
