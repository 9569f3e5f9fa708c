/*
 * Exercises the file helpers on real files in a temporary folder: atomic replacement, private
 * modes, streamed writing, clean-up of leftovers and bounded reading. Most tests set up a file,
 * link, pipe or folder, call one helper, then inspect the contents, the mode bits or the folder
 * listing. The listing matters for writers, since a leftover temporary sibling would appear there.
 * Failures come back as values, so the tests compare their text or status.
 */
#include "support/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "support/fd.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace support_fs_test {

namespace fs = std::filesystem;

namespace {
// Uses lstat, so a symbolic link reports its own mode and not its target's; the mask drops the
// file type and keeps the permission and special bits.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}
}  // namespace

TEST(Files, ReplaceKeepsTheModeAndLeavesNoTemporaryFile) {
    testing_shell::TempDir dir;
    auto target = dir.path() / "settings.json";
    ASSERT_TRUE(files::replace(target, "one").has_value());
    EXPECT_EQ(mode_of(target), 0644u);
    ::chmod(target.c_str(), 0640);
    // 0640 differs from the 0644 a new file got above, so finding it afterwards shows that the
    // mode was carried over from the file being replaced.
    ASSERT_TRUE(files::replace(target, "two", {dir.path() / "settings.quillmark-tmp"}).has_value());
    EXPECT_EQ(files::read_all(target).value(), "two");
    EXPECT_EQ(mode_of(target), 0640u);
    // One entry means that only the target is left and the sibling named in the call is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Files, PrivateFilesAndTheirNewFoldersAreOwnerOnly) {
    testing_shell::TempDir dir;
    auto target = dir.path() / "plugins" / "nested" / "gateway.json";
    ASSERT_TRUE(files::write_private(target, "{}").has_value());
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(target.parent_path()), 0700u);
    // Both missing levels are checked, because tightening just the innermost folder would leave
    // "plugins" open.
    EXPECT_EQ(mode_of(target.parent_path().parent_path()), 0700u);
}

// What the web engine and the program made with their default modes, and a link out of the folder.
TEST(Files, AKeptFolderIsMadePrivateThroughoutWithoutFollowingLinks) {
    testing_shell::TempDir dir;
    auto data = dir.path() / "data" / "app";
    auto storage = data / "webview" / "localstorage";
    fs::create_directories(storage);
    ASSERT_TRUE(files::replace(storage / "app_localhost_0.localstorage", "typed").has_value());
    ASSERT_TRUE(files::replace(data / "tool", "#!/bin/sh").has_value());
    ::chmod((data / "tool").c_str(), 0755);
    auto outside = dir.path() / "shared.txt";
    ASSERT_TRUE(files::replace(outside, "not ours to change").has_value());
    fs::create_symlink(outside, data / "link");
    // The folders are widened explicitly, so the 0700 results below are the work of make_private
    // whatever the umask was.
    for (const auto& folder : {data, data / "webview", storage}) ::chmod(folder.c_str(), 0755);

    files::make_private(data);
    // The outcome depends on what was there: the executable tool goes from 0755 to 0700 and can
    // still be run by its owner, the plain storage file ends at 0600, and the file reachable
    // through the link keeps its 0644.
    for (const auto& [path, mode] :
         std::vector<std::pair<fs::path, mode_t>>{{data, 0700},
                                                  {data / "webview", 0700},
                                                  {storage, 0700},
                                                  {storage / "app_localhost_0.localstorage", 0600},
                                                  {data / "tool", 0700},
                                                  {outside, 0644}})
        EXPECT_EQ(mode_of(path), mode) << path;

    auto fresh = dir.path() / "new" / "cache" / "app";  // missing: made 0700 with its parents
    files::make_private(fresh);
    EXPECT_EQ(mode_of(fresh), 0700u);
    EXPECT_EQ(mode_of(fresh.parent_path().parent_path()), 0700u);
}

TEST(Files, APlantedLinkAtTheTargetIsReplacedNotFollowed) {
    testing_shell::TempDir dir;
    auto victim = dir.path() / "victim";
    ASSERT_TRUE(files::replace(victim, "keep").has_value());
    auto target = dir.path() / "gateway.json";
    fs::create_symlink(victim, target);
    // The write has to swap the directory entry itself. Opening the target for writing would go
    // through the link and overwrite the victim with "secret".
    ASSERT_TRUE(files::write_private(target, "secret").has_value());
    EXPECT_EQ(files::read_all(victim).value(), "keep");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(files::read_all(target).value(), "secret");
}

TEST(Files, FailuresNameThePathAndTheSystemMessage) {
    testing_shell::TempDir dir;
    auto missing = dir.path() / "no" / "file";
    auto read = files::read_all(missing);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), missing.string() + ": No such file or directory (os error 2)");
    // Unlike write_private, which made its parents in the test above, replace leaves a missing
    // parent folder as an error. The message names the requested target, not a temporary sibling.
    auto write = files::replace(missing, "x");
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error(), missing.string() + ": No such file or directory (os error 2)");
}

// A streamed file is the chunks in order; a producer's failure is answered as it stands and leaves the old file and no
// temporary sibling.
TEST(Files, StreamedReplaceWritesChunksInOrderAndFailsCleanly) {
    testing_shell::TempDir dir;
    auto target = dir.path() / "store.json";
    auto written = files::replace_streamed(target,
                                           [](files::StreamOut& out) -> Result<void> {
                                               // Three chunks of 100,000 bytes and the four of
                                               // "tail" make 300,004 bytes, the size looked for
                                               // again after the failed write below.
                                               for (char c : std::string("abc"))
                                                   TRY(out.write(std::string(100'000, c)));
                                               return out.write("tail");
                                           },
                                           {{}, files::Perms::Private, false});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(files::read_all(target).value(),
              std::string(100'000, 'a') + std::string(100'000, 'b') + std::string(100'000, 'c') + "tail");
    EXPECT_EQ(mode_of(target), 0600u);

    auto failed = files::replace_streamed(target,
                                          [](files::StreamOut& out) -> Result<void> {
                                              // Some output is accepted before the producer fails,
                                              // so the failure arrives with a partly written
                                              // temporary file that has to be discarded.
                                              TRY(out.write("half"));
                                              return fail("invalid UTF-8 in task 2");
                                          },
                                          {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "invalid UTF-8 in task 2");
    // The full old size shows that "half" never reached the target.
    EXPECT_EQ(files::read_all(target).value().size(), 300'004u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A writer killed between creating its temporary sibling and renaming it leaves the sibling behind;
// start-up removes such files once they are old enough that no save can still own them.
TEST(Files, StaleTemporarySiblingsAreRemoved) {
    testing_shell::TempDir tmp;
    const fs::path& d = tmp.path();
    // An old file is dated five minutes back, well past the one-minute limit passed to the
    // clean-up; a fresh one keeps its creation time and stays below it.
    auto make = [&](const std::string& name, bool old) {
        testing_shell::write(d / name, "x");
        if (old) fs::last_write_time(d / name, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    };
    make("quillmark.json.tmp.0123abcd", true);
    make("quillmark.3f2a.tmp.89abcdef", true);
    make("fresh.json.tmp.0123abcd", false);  // a save in progress
    make("quillmark.json", true);
    make("other.tmp.0123ABCD", true);  // not the writer's suffix
    make("other.tmp.0123abc", true);
    fs::create_directory(d / "folder.tmp.0123abcd");
    fs::create_symlink(d / "quillmark.json", d / "link.tmp.0123abcd");

    files::remove_stale_temporaries(d, std::chrono::minutes(1));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(d)) left.insert(entry.path().filename().string());
    // Just the two aged names ending in ".tmp." and eight lower-case hex digits are gone.
    // Upper-case digits or a seven-digit ending do not match, so those files stay although they
    // are old.
    EXPECT_EQ(left, (std::set<std::string>{"fresh.json.tmp.0123abcd", "quillmark.json", "other.tmp.0123ABCD",
                                           "other.tmp.0123abc", "folder.tmp.0123abcd", "link.tmp.0123abcd"}));
}

// Every kind of path the reader meets, with the outcome and the bytes it leaves.
TEST(Files, ReadRegularReadsOnlyWholeRegularFilesWithinTheLimit) {
    testing_shell::TempDir dir;
    const fs::path text = dir.path() / "notes.txt";
    ASSERT_TRUE(files::write_private(text, "0123456789").has_value());
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    fs::create_symlink(text, dir.path() / "link");

    using Status = files::ReadOutcome::Status;
    // error holds an errno value and is 0 unless the status is Failed. A folder counts as Failed
    // with EISDIR, while a pipe or a device is NotRegular.
    struct Row {
        std::string path;
        std::size_t limit;
        Status status;
        int error;
        std::string bytes;  // checked when Read
    };
    // The limit is inclusive: the ten-byte file is read with a limit of 10 and is TooLarge with 9.
    const Row rows[] = {
        {text.string(), SIZE_MAX, Status::Read, 0, "0123456789"},
        {text.string(), 10, Status::Read, 0, "0123456789"},
        {text.string(), 9, Status::TooLarge, 0, ""},
        {(dir.path() / "link").string(), SIZE_MAX, Status::Read, 0, "0123456789"},
        {(dir.path() / "pipe").string(), SIZE_MAX, Status::NotRegular, 0, ""},  // would block if opened
        {"/dev/null", SIZE_MAX, Status::NotRegular, 0, ""},
        {dir.path().string(), SIZE_MAX, Status::Failed, EISDIR, ""},
        {(dir.path() / "gone").string(), SIZE_MAX, Status::Failed, ENOENT, ""},
        {"/proc/self/cmdline", SIZE_MAX, Status::Read, 0, ""},  // sized 0 but not empty
    };
    // The same string is reused for the rows, starting with old content, so a reader that appended
    // instead of replacing would fail on the first row.
    std::string out = "stale";
    for (const auto& row : rows) {
        files::ReadOutcome read = files::read_regular(row.path.c_str(), out, row.limit);
        EXPECT_EQ(read.status, row.status) << row.path;
        EXPECT_EQ(read.error, row.error) << row.path;
        // An empty expectation means "do not compare": the command line depends on how the test
        // was started, so it is only checked for being non-empty after the loop. Its reported size
        // of 0 means a reader cannot trust the size to decide how much to read.
        if (row.status == Status::Read && !row.bytes.empty()) {
            EXPECT_EQ(out, row.bytes) << row.path;
        }
    }
    ASSERT_TRUE(files::read_regular("/proc/self/cmdline", out));
    EXPECT_FALSE(out.empty());

    // Relative to a folder's descriptor, as the walker reads ignore files.
    files::Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The bare name resolves against the folder's descriptor, not the working directory, so the
    // descriptor must stay open during the call.
    ASSERT_TRUE(files::read_regular("notes.txt", out, SIZE_MAX, folder.get()));
    EXPECT_EQ(out, "0123456789");
    EXPECT_EQ(files::read_all(dir.path() / "pipe").error(), (dir.path() / "pipe").string() + ": not a regular file");

    // The head of a file: what fits in the limit, never TooLarge; pipes are refused alike.
    for (auto [limit, head] :
         {std::pair<std::size_t, std::string>{4, "0123"}, {10, "0123456789"}, {64, "0123456789"}}) {
        // Limits below, equal to and above the ten bytes all succeed: 4 cuts the text to "0123",
        // while 64 gives just what exists.
        ASSERT_TRUE(files::read_head(text.c_str(), out, limit)) << limit;
        EXPECT_EQ(out, head);
    }
    EXPECT_EQ(files::read_head((dir.path() / "pipe").c_str(), out, 4).status, Status::NotRegular);
}

}  // namespace support_fs_test
