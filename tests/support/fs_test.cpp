#include "support/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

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
