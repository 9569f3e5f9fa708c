// Reading documents for panes and saving them back: the caps, version checks, backups and their
// pruning, the kept mode, links, FIFOs and a change made while the temporary file is written.

#include "documents/write.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdio>
#include <latch>
#include <set>
#include <thread>

#include "common/filesystem/fs_cmds.hpp"
#include "file_attributes.hpp"
#include "provider_fixture.hpp"
#include "scratch_mount.hpp"

namespace documents_write_test {

namespace {

using provider_fixture::read;
using provider_fixture::write;
namespace w = documents::write;

// Each test gets a document holding "old" and a path for backups. The backups folder is not
// created here, so a first save has to make it. The two paths are built from dir, which must
// therefore stay declared first.
struct Doc {
    testing_shell::TempDir dir;
    std::filesystem::path path = dir.path() / "book.xlsx";
    std::filesystem::path backups = dir.path() / "backups";
    // The writer keeps its records in the data folder: the test's own.
    Doc() {
        ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
        write(path, "old");
    }
    // Takes the version from the file just before writing, so the check passes unless something
    // changes the file in between. Tests of a stale version, a link or a FIFO call the writer
    // directly instead.
    w::Saved save(const std::string& bytes) { return w::write(path, w::digest(read(path)), bytes, backups); }
    // A missing folder counts as zero, since a refused save may leave it uncreated.
    std::size_t backup_count() {
        std::size_t n = 0;
        if (std::filesystem::exists(backups))
            for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(backups)) ++n;
        return n;
    }
};

// Covers the size cap on both sides and the paths that are not regular files. The cap is
// inclusive: 6000000 bytes pass at a cap of 6000000, and an empty file passes at 0.
TEST(ReadSnapshot, CapsAndRefusals) {
    testing_shell::TempDir dir;
    write(dir.path() / "empty", "");
    write(dir.path() / "two", "ab");
    write(dir.path() / "six", std::string(6000000, 'x'));
    ::mkfifo((dir.path() / "fifo").c_str(), 0600);
    // The message gives the cap in whole MiB: 5000000 bytes are about 4.8 MiB and shown as 5, and
    // a cap of 0 is shown as 1. An empty file name stands for the temporary folder itself.
    struct Case {
        const char* file;
        std::uint64_t max;
        std::string error;  // empty: read
    } cases[] = {
        {"empty", 0, ""},
        {"two", 0, "The document is too large to open (1 MiB maximum)."},
        {"six", 5000000, "The document is too large to open (5 MiB maximum)."},
        {"six", 6000000, ""},
        {"fifo", 100, "Not a regular file: " + (dir.path() / "fifo").string()},
        {"", 100, "This is a folder, not a document."},
        {"missing", 100, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        // The FIFO has no writer, so an ordinary blocking open for reading would hang the test
        // here; the refusal has to come without one.
        auto got = documents::read_snapshot(dir.path() / c.file, c.max);
        if (c.error.empty())
            EXPECT_TRUE(got) << c.file << ": " << got.error();
        else
            EXPECT_EQ(got ? "(read)" : got.error(), c.error) << c.file;
    }
}

TEST(Save, WritesKeepsABackupAndTheMode) {
    Doc d;
    ::chmod(d.path.c_str(), 0600);
    auto saved = d.save("new");
    ASSERT_TRUE(saved.ok) << saved.error.message();
    EXPECT_EQ(saved.version, w::digest("new"));
    EXPECT_EQ(read(d.path), "new");
    struct stat st {};
    ::stat(d.path.c_str(), &st);
    // The mode is set to 0600 before the save, so a replacement file created with ordinary default
    // permissions would fail this.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(d.backup_count(), 1u);
    auto backup = std::filesystem::directory_iterator(d.backups)->path();
    EXPECT_EQ(read(backup), "old");
    auto name = backup.filename().string();
    // A backup name is 15 digits of time, a dash, 12 characters for the document's path, a dash
    // and the file name: 15 + 1 + 12 + 1 + 9 = 38 for book.xlsx.
    EXPECT_EQ(name.size(), 15 + 1 + 12 + 1 + std::string("book.xlsx").size());
    EXPECT_TRUE(name.ends_with("-book.xlsx"));
    // No temporary file is left beside the document.
    for (const auto& e : std::filesystem::directory_iterator(d.dir.path()))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

// Returns a set because directory order is unspecified; two listings can then be compared directly
// to show that nothing was added or lost.
std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type. If
// stat fails, the test is marked failed and the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// On ext4, a workbook saved keeps what a text file keeps: its user attribute and the ACL sharing
// it (a new file given them), a second name (written in place, the same file), and in an
// append-only folder no other file is left. Its backup is private, in a private folder.
TEST(SaveMounted, AWorkbookKeepsItsAttributesAclAndLinksAndItsBackupIsPrivate) {
    // The mount is 16 MiB. Where it cannot be made the test is skipped, not failed.
    testing_shell::ScratchMount disk(testing_shell::ScratchMount::Kind::Ext4, 16 << 20);
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    // Only this fixture's data and backups folders are used; the workbooks themselves are on the
    // mounted disk.
    Doc d;
    ::chmod(d.dir.path().c_str(), 0755);
    d.backups = d.dir.path() / "data" / "document-backups";
    struct Case {
        const char* name;
        bool second_name;
        bool append_only;
    };
    // One plain case, one with a second hard link and one in an append-only folder, so a failure
    // points to a single cause.
    const Case cases[] = {{"book.xlsx", false, false}, {"linked.xlsx", true, false}, {"ao.xlsx", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = disk.path() / (std::string("folder-") + c.name);
        auto book = folder / c.name;
        write(book, "old cells");
        ::chmod(book.c_str(), 0640);
        const std::string acl = testing_shell::acl_sharing_with_1234();
        // The length 9 covers the text without its terminating zero.
        ASSERT_EQ(::setxattr(book.c_str(), "user.tag", "hello-tag", 9, 0), 0);
        ASSERT_EQ(::setxattr(book.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
        if (c.second_name) std::filesystem::create_hard_link(book, folder / "other.xlsx");
        // Set after the files are in place, because an append-only folder accepts new names but
        // lets none be removed or renamed. A temporary file made there during the save could not
        // be taken away again.
        if (c.append_only) {
            ASSERT_EQ(testing_shell::ScratchMount::set_append_only(folder, true), 0);
        }
        // These records are taken once the setup is finished. The mode in particular has to be
        // read after the ACL is set, since setting it changes the group bits.
        const auto attrs = testing_shell::attributes(book);
        const mode_t mode = mode_of(book);  // the ACL's mask stands in its group bits
        const auto names = names_in(folder);
        struct stat before {};
        ::stat(book.c_str(), &before);

        auto saved = w::write(book, w::digest("old cells"), "new cells", d.backups);
        ASSERT_TRUE(saved.ok) << saved.error.message();
        EXPECT_EQ(read(book), "new cells");
        EXPECT_EQ(testing_shell::attributes(book), attrs);
        EXPECT_EQ(mode_of(book), mode);
        EXPECT_EQ(names_in(folder), names);
        if (c.second_name) {
            EXPECT_EQ(read(folder / "other.xlsx"), "new cells");
            struct stat after {};
            ::stat(book.c_str(), &after);
            // The same inode shows that the file was written in place. Renaming a new file over it
            // would leave other.xlsx with the old cells.
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        if (c.append_only) {
            // The flag has to come off again, or the files in this folder could not be deleted.
            EXPECT_EQ(testing_shell::ScratchMount::set_append_only(folder, false), 0);
        }
    }
    EXPECT_EQ(mode_of(d.backups), 0700u);
    for (const auto& e : std::filesystem::directory_iterator(d.backups)) {
        EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
        EXPECT_EQ(read(e.path()), "old cells");
    }
    // One backup for each of the three cases, as they share this folder.
    EXPECT_EQ(d.backup_count(), 3u);
}

// A backups folder that an earlier version made open to others is made private again.
TEST(Save, BackupsArePrivateWhateverTheFolderWas) {
    Doc d;
    std::filesystem::create_directories(d.backups);
    ::chmod(d.backups.c_str(), 0755);
    ::chmod(d.path.c_str(), 0644);
    // Both the folder and the document are readable by others at this point, so the backup's 0600
    // cannot have been copied from the document's mode.
    ASSERT_TRUE(d.save("new").ok);
    EXPECT_EQ(mode_of(d.backups), 0700u);
    EXPECT_EQ(mode_of(std::filesystem::directory_iterator(d.backups)->path()), 0600u);
}

// A plain user's workbook in their own read-only folder is saved as a text file there is: in place.
// One they may not write is refused with a sentence naming it, and left as it was.
TEST(Save, AReadOnlyFolderGetsTheWorkbookInPlaceAndARefusalNamesTheFile) {
    // Root is needed to give the files away and to become another user; root itself would also
    // pass the permission checks under test.
    if (::geteuid() != 0) GTEST_SKIP() << "saving as a plain user needs root to become one";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "there is no \"nobody\" user to save as";
    Doc d;
    ::chmod(d.dir.path().c_str(), 0755);
    auto folder = d.dir.path() / "readonly";
    std::filesystem::create_directory(folder);
    write(folder / "book.xlsx", "old cells");
    write(folder / "locked.xlsx", "locked cells");
    // The other user needs a place of their own for records and backups, since the workbook's
    // folder takes no new files.
    auto data = d.dir.path() / "nobody-data";
    std::filesystem::create_directory(data);
    for (const auto& p : {folder, folder / "book.xlsx", folder / "locked.xlsx", data})
        ASSERT_EQ(::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ::chmod((folder / "book.xlsx").c_str(), 0600);
    ::chmod((folder / "locked.xlsx").c_str(), 0400);
    ::chmod(folder.c_str(), 0555);
    // Privileges are dropped in a child because they cannot be regained; the parent stays root to
    // check the results. The child leaves through _exit, so the test runner's cleanup and the
    // destructors do not run twice.
    pid_t child = ::fork();
    if (child == 0) {
        // The groups must go before the user id: once setuid has given up root, the other two
        // calls would be refused. Exit code 2 marks a failure here, 1 a wrong result of the saves.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        auto saved = w::write(folder / "book.xlsx", w::digest("old cells"), "new cells", data / "backups");
        if (!saved.ok) std::fprintf(stderr, "%s\n", saved.error.message().c_str());
        auto locked = w::write(folder / "locked.xlsx", w::digest("locked cells"), "new cells", data / "backups");
        // The whole sentence is compared, so the path, the system's reason and the assurance about
        // the original are each part of what is checked.
        const std::string refusal = "Could not save: " + (folder / "locked.xlsx").string() +
                                    ": Permission denied (os error 13). The original was not changed.";
        if (locked.ok || locked.error.message() != refusal)
            std::fprintf(stderr, "%s\n", locked.ok ? "locked saved" : locked.error.message().c_str());
        ::_exit(saved.ok && !locked.ok && locked.error.message() == refusal ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read(folder / "book.xlsx"), "new cells");
    EXPECT_EQ(read(folder / "locked.xlsx"), "locked cells");
    // Neither the save in place nor the refused one may leave another file in the folder.
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"book.xlsx", "locked.xlsx"}));
    ::chmod(folder.c_str(), 0755);
}

TEST(Save, RefusesStaleVersionsLargeBodiesAndNonFiles) {
    Doc d;
    // The digest is of text the file never held, as if it had changed since it was opened. The
    // version is checked before a backup is made, hence the count of zero below.
    auto stale = w::write(d.path, w::digest("something else"), "new", d.backups);
    EXPECT_EQ(stale.error.message(),
              "The file changed on disk since it was opened. Reload it before saving; your edits were not written.");
    EXPECT_EQ(read(d.path), "old");
    EXPECT_EQ(d.backup_count(), 0u);

    // Refused before the lock is taken: a test thread holding it does not block this.
    std::lock_guard held(fs_cmds::WRITE_LOCK);
    // One byte over the cap; the next test saves exactly the cap and must succeed.
    auto large = d.save(std::string(documents::MAX_DOCUMENT_BYTES + 1, 'x'));
    EXPECT_EQ(large.error.message(),
              "Could not save: the document is larger than 32 MiB. The original was not changed.");
}

TEST(Save, AcceptsExactly32MiB) {
    Doc d;
    EXPECT_TRUE(d.save(std::string(documents::MAX_DOCUMENT_BYTES, 'x')).ok);
}

TEST(Save, FifoIsNotSaveable) {
    Doc d;
    auto fifo = d.dir.path() / "pipe.xlsx";
    ::mkfifo(fifo.c_str(), 0600);
    // Calls the writer directly, because the fixture's save would first read the FIFO and block.
    // The version "v" matches nothing, yet the refusal is about the kind of file and not a
    // conflict, so the kind is judged first.
    auto saved = w::write(fifo, "v", "x", d.backups);
    EXPECT_EQ(saved.error.message(),
              "Could not save: not a document Quillmark can save. The original was not changed.");
}

TEST(Save, WaitsForTheWriteLock) {
    Doc d;
    // Makes sure the saver thread is running before the file is looked at, so that the old content
    // is not merely due to a late start.
    std::latch started(1);
    // A plain bool is enough: the saver writes it and this thread reads it after join, which
    // orders the two.
    bool done = false;
    std::unique_lock held(fs_cmds::WRITE_LOCK);
    std::thread saver([&] {
        started.count_down();
        done = d.save("new").ok;
    });
    started.wait();
    EXPECT_EQ(read(d.path), "old");  // the saver cannot pass the lock
    held.unlock();
    saver.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(read(d.path), "new");
}

TEST(Save, ChangeDuringTheWriteIsAConflictAndKeepsTheOtherContent) {
    Doc d;
    // The hook runs inside the save, after the first version check has passed and before the
    // second. It plays another program that writes the file at that moment.
    w::set_before_second_check([&] { write(d.path, "theirs"); });
    auto saved = d.save("mine");
    // The hook holds a reference to d, so it must be cleared before the test ends or a later save
    // would call it with a dead object.
    w::set_before_second_check(nullptr);
    EXPECT_EQ(saved.error.kind, w::WriteError::Kind::Conflict);
    EXPECT_EQ(read(d.path), "theirs");
    // The backup is made before the second check, so it stays even though the save is refused.
    EXPECT_EQ(d.backup_count(), 1u);
    for (const auto& e : std::filesystem::directory_iterator(d.dir.path()))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

TEST(Save, LinkedDocumentIsSavedAtItsTarget) {
    Doc d;
    auto link = d.dir.path() / "link.xlsx";
    std::filesystem::create_symlink(d.path, link);
    auto saved = w::write(link, w::digest("old"), "new", d.backups);
    ASSERT_TRUE(saved.ok) << saved.error.message();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read(d.path), "new");
    // The backup takes the target's name, not the link's, so saves through either path fall into
    // the same group.
    EXPECT_TRUE(std::filesystem::directory_iterator(d.backups)->path().filename().string().ends_with("-book.xlsx"));
}

TEST(Save, PrunesToFivePerDocumentAnd200InAll) {
    Doc d;
    // The lowest time of all, so this is the oldest backup and the first to go when the total is
    // over the cap. It belongs to another document, so the limit of five does not touch it.
    write(d.backups / "000000000000001-aaaaaaaaaaaa-other", "x");
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(d.save("v" + std::to_string(i)).ok);
    EXPECT_EQ(d.backup_count(), 6u);  // five of this document and the other one

    // Adds 200 backups from a single group, still older than the real saves. Saving another
    // document must not cut that group to five, or the total below could not be 200.
    for (int i = 0; i < 200; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "000000000000002-bbbbbbbbbbbb-%03d", i);
        write(d.backups / name, "x");
    }
    ASSERT_TRUE(d.save("last").ok);
    // There were 6 + 200 = 206 files. The save adds one and drops this document's oldest, which
    // makes 206 again, and the cap then removes the six oldest.
    EXPECT_EQ(d.backup_count(), 200u);
    EXPECT_FALSE(std::filesystem::exists(d.backups / "000000000000001-aaaaaaaaaaaa-other"));
}

TEST(Save, TwoSavesInOneMillisecondKeepBothBackupsInOrder) {
    Doc d;
    // With the clock fixed at 7 the second backup would get the first one's name. It must move on
    // to 8, neither overwriting the first nor failing.
    w::set_clock([] { return std::uint64_t{7}; });
    // A destructor restores the clock even when an ASSERT leaves the test early, so later tests do
    // not run on the fixed time.
    struct Restore {
        ~Restore() { w::set_clock(nullptr); }
    } restore;
    ASSERT_TRUE(d.save("first").ok);
    auto second = d.save("second");
    ASSERT_TRUE(second.ok) << second.error.message();
    EXPECT_EQ(read(d.path), "second");
    std::vector<std::filesystem::path> names;
    for (const auto& e : std::filesystem::directory_iterator(d.backups)) names.push_back(e.path().filename());
    // The times are padded to 15 digits, so sorting the names as text puts them in order of time.
    std::ranges::sort(names);
    // Builds a name with time 0 and cuts off its 15 digits, which leaves the part shared by this
    // document's backups. The path is made canonical because the writer resolves links before
    // naming.
    const std::string group = w::backup_name(std::filesystem::canonical(d.path), 0).substr(15);
    ASSERT_EQ(names, (std::vector<std::filesystem::path>{"000000000000007" + group, "000000000000008" + group}));
    EXPECT_EQ(read(d.backups / names[0]), "old");
    EXPECT_EQ(read(d.backups / names[1]), "first");
}

TEST(Save, BackupNamesGroupByLowerCasedPathAndKeepTheLast60Characters) {
    auto a = w::backup_name("/tmp/Docs/Book.xlsx", 5);
    auto b = w::backup_name("/tmp/docs/book.XLSX", 5);
    // 29 characters are the time, the path's 12 characters and both dashes. Paths that differ only
    // in case must agree on them to be pruned as one document.
    EXPECT_EQ(a.substr(0, 29), b.substr(0, 29));
    EXPECT_EQ(a.substr(0, 16), "000000000000005-");
    std::string long_name(70, 'n');
    long_name += ".xlsx";
    auto c = w::backup_name("/tmp/" + long_name, 1);
    // The name has 70 + 5 = 75 characters, so the first 15 are cut: 55 of the n's and the
    // extension remain. Keeping the end preserves the file type.
    EXPECT_EQ(c.substr(29), long_name.substr(long_name.size() - 60));
}

}  // namespace

}  // namespace documents_write_test
