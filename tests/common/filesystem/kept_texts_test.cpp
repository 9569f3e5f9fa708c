// The kept unsaved texts on real folders: names that are never paths, private files, pruning, and
// a full disk that fails a write without losing the text written before.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/filesystem/kept_texts.hpp"
#include "scratch_mount.hpp"
#include "temp_dir.hpp"

namespace common_filesystem_kept_texts_test {

namespace fs = std::filesystem;

class KeptTextsTest : public ::testing::Test {
protected:
    void use_data_folder(const fs::path& data) { ::setenv("XDG_DATA_HOME", data.c_str(), 1); }
    void SetUp() override { use_data_folder(dir.path() / "data"); }
    fs::path kept(const std::string& key) const {
        return dir.path() / "data" / "com.hollowbrook.app" / "unsaved-texts" / key;
    }

    testing_shell::TempDir dir;
};

TEST_F(KeptTextsTest, KeysAreShortNamesNeverPaths) {
    for (const char* key : {"7", "12", "a-b_C9"}) EXPECT_TRUE(kept_texts::valid_key(key)) << key;
    const std::vector<std::string> refused = {
        "", ".", "..", "../x", "a/b", "/etc/passwd", ".hidden", "a b", "7.tmp.0123abcd", std::string(65, 'a')};
    for (const std::string& key : refused) {
        EXPECT_FALSE(kept_texts::valid_key(key)) << key;
        EXPECT_FALSE(kept_texts::write(key, "text").has_value()) << key;
        EXPECT_FALSE(kept_texts::read(key).has_value()) << key;
    }
    EXPECT_FALSE(fs::exists(kept("7").parent_path().parent_path() / "x"));
}

TEST_F(KeptTextsTest, WritesPrivatelyReadsBackRemovesAndPrunesWhatNoTabNames) {
    std::string text(3 << 20, 'x');
    text += "\r\nlast line é";
    ASSERT_TRUE(kept_texts::write("7", text).has_value());
    EXPECT_EQ(kept_texts::read("7").value(), text);
    struct stat st {};
    ASSERT_EQ(::stat(kept("7").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(kept("7").parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_TRUE(kept_texts::write("9", "a closed tab's").has_value());
    std::ofstream(kept("notes.txt")) << "not a kept text";
    ASSERT_TRUE(kept_texts::prune({"7"}).has_value());
    EXPECT_TRUE(fs::exists(kept("7")));
    EXPECT_FALSE(fs::exists(kept("9")));
    EXPECT_TRUE(fs::exists(kept("notes.txt")));  // never a name it could have written

    ASSERT_TRUE(kept_texts::remove("7").has_value());
    EXPECT_FALSE(kept_texts::read("7").has_value());
    EXPECT_TRUE(kept_texts::remove("7").has_value());  // gone already
}

TEST_F(KeptTextsTest, NothingKeptYetPrunesNothing) { EXPECT_TRUE(kept_texts::prune({}).has_value()); }

// Documents' bytes sit on a shelf of their own: the same key names two files, pruning one shelf
// leaves the other, and a prune answers the keys still kept.
TEST_F(KeptTextsTest, DocumentsAreKeptApartFromTextsAndPruningNamesWhatRemains) {
    using kept_texts::Shelf;
    const std::string bytes("PK\x03\x04\0binary\xff", 12);
    ASSERT_TRUE(kept_texts::write("7", "a text").has_value());
    ASSERT_TRUE(kept_texts::write("7", bytes, Shelf::Documents).has_value());
    ASSERT_TRUE(kept_texts::write("lost-3", "", Shelf::Documents).has_value());
    ASSERT_TRUE(kept_texts::write("9", "closed", Shelf::Documents).has_value());
    const fs::path documents = kept("7").parent_path().parent_path() / "unsaved-documents";
    struct stat st {};
    ASSERT_EQ(::stat((documents / "7").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(documents.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(kept_texts::read("7", Shelf::Documents).value(), bytes);
    EXPECT_EQ(kept_texts::read("7").value(), "a text");

    auto remaining = kept_texts::prune({"7", "lost-3", "5"}, Shelf::Documents);
    ASSERT_TRUE(remaining.has_value());
    EXPECT_EQ(*remaining, (std::vector<std::string>{"7", "lost-3"}));
    EXPECT_FALSE(fs::exists(documents / "9"));
    ASSERT_TRUE(kept_texts::prune({}).has_value());  // the texts' shelf only
    EXPECT_EQ(kept_texts::read("7", Shelf::Documents).value(), bytes);
    EXPECT_FALSE(kept_texts::read("../unsaved-texts/7", Shelf::Documents).has_value());
}

TEST_F(KeptTextsTest, AFullDiskFailsTheWriteAndLeavesTheEarlierText) {
    testing_shell::ScratchMount disk(testing_shell::ScratchMount::Kind::Tmpfs, 4 << 20);
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    use_data_folder(disk.path());
    ASSERT_TRUE(kept_texts::write("7", "the earlier text").has_value());
    disk.fill();
    auto failed = kept_texts::write("7", std::string(1 << 20, 'y'));
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("No space left on device"), std::string::npos) << failed.error();
    EXPECT_EQ(kept_texts::read("7").value(), "the earlier text");
}

}  // namespace common_filesystem_kept_texts_test
