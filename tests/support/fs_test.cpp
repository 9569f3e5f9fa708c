#include "support/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {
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
    ASSERT_TRUE(files::replace(target, "two", {dir.path() / "settings.quillmark-tmp"}).has_value());
    EXPECT_EQ(files::read_all(target).value(), "two");
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Files, PrivateFilesAndTheirNewFoldersAreOwnerOnly) {
    testing_shell::TempDir dir;
    auto target = dir.path() / "plugins" / "nested" / "gateway.json";
    ASSERT_TRUE(files::write_private(target, "{}").has_value());
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(target.parent_path()), 0700u);
    EXPECT_EQ(mode_of(target.parent_path().parent_path()), 0700u);
}

TEST(Files, APlantedLinkAtTheTargetIsReplacedNotFollowed) {
    testing_shell::TempDir dir;
    auto victim = dir.path() / "victim";
    ASSERT_TRUE(files::replace(victim, "keep").has_value());
    auto target = dir.path() / "gateway.json";
    fs::create_symlink(victim, target);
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
    auto write = files::replace(missing, "x");
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error(), missing.string() + ": No such file or directory (os error 2)");
}

// A writer killed between creating its temporary sibling and renaming it leaves the sibling behind;
// start-up removes such files once they are old enough that no save can still own them.
TEST(Files, StaleTemporarySiblingsAreRemoved) {
    testing_shell::TempDir tmp;
    const fs::path& d = tmp.path();
    auto make = [&](const std::string& name, bool old) {
        std::ofstream(d / name) << "x";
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
    EXPECT_EQ(left, (std::set<std::string>{"fresh.json.tmp.0123abcd", "quillmark.json", "other.tmp.0123ABCD",
                                           "other.tmp.0123abc", "folder.tmp.0123abcd", "link.tmp.0123abcd"}));
}
