// The kept unsaved texts on real folders: names that are never paths, private files, pruning, a
// full disk that fails a write without losing the text written before, and the generations that
// let only the newest text of a tab land.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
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
    // A key no earlier test of this process used: the newest generation asked for of each key is
    // remembered for the process's life.
    static std::string fresh(const std::string& stem) {
        static int used = 0;
        return stem + std::to_string(++used);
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

TEST_F(KeptTextsTest, AGenerationIsKeptWithItsTextAndAnOlderOneNeverReplacesIt) {
    using kept_texts::Landing;
    const std::string gen = fresh("gen"), disk = fresh("disk");
    const std::string text = "line one\nquillmark-kept-text 3\nline three é";
    ASSERT_EQ(kept_texts::write_text(gen, 5, text).value(), Landing::Written);
    auto back = kept_texts::read_text(gen).value();
    EXPECT_EQ(back.generation, 5u);
    EXPECT_EQ(back.text, text);
    EXPECT_EQ(kept_texts::read(gen).value(), "quillmark-kept-text 5\n" + text);

    // older or the same generation: nothing changes
    EXPECT_EQ(kept_texts::write_text(gen, 4, "older").value(), Landing::Superseded);
    EXPECT_EQ(kept_texts::write_text(gen, 5, "again").value(), Landing::Superseded);
    ASSERT_TRUE(kept_texts::remove_text(gen, 3).has_value());
    EXPECT_EQ(kept_texts::read_text(gen).value().text, text);
    // a removal through a generation drops every write asked for before it, whenever it arrives
    ASSERT_TRUE(kept_texts::remove_text(gen, 6).has_value());
    EXPECT_FALSE(kept_texts::read_text(gen).has_value());
    EXPECT_EQ(kept_texts::write_text(gen, 6, "asked before the removal").value(), Landing::Superseded);
    EXPECT_FALSE(kept_texts::read_text(gen).has_value());
    EXPECT_EQ(kept_texts::write_text(gen, 7, "typed after").value(), Landing::Written);
    EXPECT_EQ(kept_texts::read_text(gen).value().text, "typed after");
    EXPECT_FALSE(kept_texts::write_text(gen, 0, "no generation").has_value());

    // A file left by another run of the program: a write older than it never lands.
    ASSERT_TRUE(kept_texts::write(disk, "quillmark-kept-text 90\nfrom the last run").has_value());
    EXPECT_EQ(kept_texts::write_text(disk, 80, "older").value(), Landing::Superseded);
    ASSERT_TRUE(kept_texts::remove_text(disk, 85).has_value());
    EXPECT_EQ(kept_texts::read_text(disk).value().generation, 90u);
    EXPECT_EQ(kept_texts::write_text(disk, 91, "newer").value(), Landing::Written);
}

// A change is counted in UTF-16 code units, as the page counts; the file holds UTF-8.
TEST_F(KeptTextsTest, AChangeIsMadeFromTheTextItWasMadeFromOrRefused) {
    using kept_texts::Landing;
    struct Row {
        const char* name;
        kept_texts::Patch patch;  // base 10 is the file's text; -1 for the base: no file
        std::string insert;
        Landing landing;
        std::string text;  // the file's text afterwards
    };
    const std::string base = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E end";  // "café € 𝄞 end": 𝄞 is two units
    const std::vector<Row> rows = {
        {"a word at the top", {10, 0, 13, 17}, "new ", Landing::Written, "new " + base},
        {"at the end", {10, 13, 0, 14}, "!", Landing::Written, base + "!"},
        {"the euro sign replaced",
         {10, 5, 7, 14},
         "\xC2\xA3\xC2\xA3",
         Landing::Written,
         "caf\xC3\xA9 \xC2\xA3\xC2\xA3 \xF0\x9D\x84\x9E end"},
        {"the clef deleted", {10, 7, 4, 11}, "", Landing::Written, "caf\xC3\xA9 \xE2\x82\xAC  end"},
        {"an older base", {9, 0, 13, 17}, "new ", Landing::BaseGone, base},
        {"inside the clef", {10, 8, 4, 13}, "x", Landing::BaseGone, base},
        {"ends that overlap", {10, 7, 8, 15}, "", Landing::BaseGone, base},
        {"longer than the text", {10, 14, 0, 15}, "x", Landing::BaseGone, base},
        {"a wrong length", {10, 0, 13, 18}, "new ", Landing::BaseGone, base},
    };
    for (const Row& row : rows) {
        const std::string key = fresh("patch");
        ASSERT_EQ(kept_texts::write_text(key, 10, base).value(), Landing::Written) << row.name;
        auto landed = kept_texts::patch_text(key, 11, row.patch, row.insert);
        ASSERT_TRUE(landed.has_value()) << row.name;
        EXPECT_EQ(*landed, row.landing) << row.name;
        auto back = kept_texts::read_text(key).value();
        EXPECT_EQ(back.text, row.text) << row.name;
        EXPECT_EQ(back.generation, row.landing == Landing::Written ? 11u : 10u) << row.name;
        // a refused change spends its generation: the whole text goes as a newer one
        if (row.landing == Landing::BaseGone) {
            EXPECT_EQ(kept_texts::write_text(key, 11, "x").value(), Landing::Superseded);
        }
    }
    const std::string none = fresh("none");
    EXPECT_EQ(kept_texts::patch_text(none, 11, {10, 0, 0, 1}, "x").value(), Landing::BaseGone);
    EXPECT_FALSE(kept_texts::read_text(none).has_value());
}

// A file without a whole first line (kept before generations, or anything else) is generation 0,
// all of it the text.
TEST_F(KeptTextsTest, AFileWithoutAGenerationLineIsGenerationZeroWhole) {
    const std::vector<std::string> files = {"",
                                            "plain text",
                                            "quillmark-kept-text \nx",
                                            "quillmark-kept-text 12",
                                            "quillmark-kept-text 12x\nx",
                                            "quillmark-kept-text -1\nx",
                                            "quillmark-kept-text 123456789012345678901\nx",
                                            "quillmark-kept-text  7\nx"};
    for (const std::string& bytes : files) {
        ASSERT_TRUE(kept_texts::write("legacy", bytes).has_value());
        auto back = kept_texts::read_text("legacy");
        ASSERT_TRUE(back.has_value()) << bytes;
        EXPECT_EQ(back->generation, 0u) << bytes;
        EXPECT_EQ(back->text, bytes);
    }
}

// Writes of one key racing each other, in any order: the newest always lands, whatever an older one
// was doing, and the file ends with its text.
TEST_F(KeptTextsTest, OfWritesRacingTheNewestLands) {
    using kept_texts::Landing;
    std::mt19937 shuffle(83);
    const std::string key = fresh("race");
    std::uint64_t base = 0;
    for (int round = 0; round < 8; ++round) {
        std::vector<std::uint64_t> order = {1, 2, 3, 4, 5};
        std::shuffle(order.begin(), order.end(), shuffle);
        std::vector<Landing> landed(order.size());
        std::vector<bool> failed(order.size());
        std::vector<std::thread> writers;
        for (std::size_t i = 0; i < order.size(); ++i) {
            writers.emplace_back([&, i] {
                const std::uint64_t generation = base + order[i];
                auto written = kept_texts::write_text(
                    key, generation, std::string(5 << 20, 'a' + char(order[i])) + std::to_string(generation));
                failed[i] = !written.has_value();
                if (written) landed[i] = *written;
            });
        }
        for (auto& w : writers) w.join();
        const std::uint64_t newest = base + order.size();
        for (std::size_t i = 0; i < order.size(); ++i) {
            EXPECT_FALSE(failed[i]) << round;
            if (order[i] == order.size()) {
                EXPECT_EQ(landed[i], Landing::Written) << round;
            }
        }
        auto back = kept_texts::read_text(key).value();
        EXPECT_EQ(back.generation, newest) << round;
        EXPECT_TRUE(back.text.ends_with(std::to_string(newest))) << round;
        base = newest;
    }
    auto left = std::distance(fs::directory_iterator(kept(key).parent_path()), fs::directory_iterator());
    EXPECT_EQ(left, 1);
}

}  // namespace common_filesystem_kept_texts_test
