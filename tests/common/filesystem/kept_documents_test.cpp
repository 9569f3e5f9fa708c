// The order of kept document edits on a real data folder: a keep older than the tab's last write or
// discard is refused, a closed tab takes no more keeps, and a discard that comes while a keep is
// being written waits for it and then removes it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/filesystem/kept_documents.hpp"
#include "common/filesystem/kept_texts.hpp"
#include "temp_dir.hpp"

namespace common_filesystem_kept_documents_test {

namespace fs = std::filesystem;
using kept_documents::Close;
using kept_texts::Shelf;

class KeptDocumentsTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1); }
    static std::string on_shelf(const std::string& key) {
        auto read = kept_texts::read(key, Shelf::Documents);
        return read ? *read : "(none)";
    }

    testing_shell::TempDir dir;
};

// Each row runs one step on a fresh store: "gN" issues generation N (they count from 1), "w KEY N
// BYTES" writes with generation N and expects it written (+) or refused (-), "d TAB" discards and
// "c TAB" discards and closes. Then the shelf must hold `kept`.
TEST_F(KeptDocumentsTest, AKeepOlderThanTheTabsLastWriteOrDiscardIsRefused) {
    struct Step {
        char op;
        std::string key{};
        std::uint64_t generation = 0;
        std::string bytes{};
        bool written = true;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::pair<std::string, std::string>> kept;
    };
    const std::vector<Case> cases = {
        {"keeps in order", {{'g'}, {'g'}, {'w', "7", 1, "one"}, {'w', "7", 2, "two"}}, {{"7", "two"}}},
        {"an older keep landing late",
         {{'g'}, {'g'}, {'w', "7", 2, "two"}, {'w', "7", 1, "one", false}},
         {{"7", "two"}}},
        {"a keep taken before a discard",
         {{'g'}, {'w', "7", 1, "one"}, {'g'}, {'d', "7"}, {'w', "7", 2, "late", false}},
         {{"7", "(none)"}}},
        {"a keep taken after a discard",
         {{'g'}, {'w', "7", 1, "one"}, {'d', "7"}, {'g'}, {'w', "7", 2, "again"}},
         {{"7", "again"}}},
        {"a closed tab takes no later keep",
         {{'g'}, {'c', "7"}, {'g'}, {'w', "7", 2, "after", false}},
         {{"7", "(none)"}}},
        {"the lost mark shares its tab's floor",
         {{'g'}, {'g'}, {'w', "7", 2, "two"}, {'w', "lost-7", 1, "", false}, {'d', "7"}, {'w', "lost-7", 2, "", false}},
         {{"7", "(none)"}, {"lost-7", "(none)"}}},
        {"a discard takes the lost mark too", {{'g'}, {'w', "lost-7", 1, ""}, {'d', "7"}}, {{"lost-7", "(none)"}}},
        {"other tabs are left alone",
         {{'g'}, {'w', "8", 1, "eight"}, {'c', "7"}, {'w', "8", 1, "eight again"}},
         {{"8", "eight again"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* key : {"7", "lost-7", "8"}) ASSERT_TRUE(kept_texts::remove(key, Shelf::Documents).has_value());
        kept_documents::Store store;
        std::uint64_t issued = 0;
        for (const auto& step : c.steps) {
            if (step.op == 'g') {
                EXPECT_EQ(store.next_generation(), ++issued);
            } else if (step.op == 'w') {
                auto written = store.write(step.key, step.generation, step.bytes);
                ASSERT_TRUE(written.has_value()) << written.error();
                EXPECT_EQ(*written, step.written) << step.key << " " << step.generation;
            } else {
                auto done = store.discard(step.key, step.op == 'c' ? Close::Yes : Close::No);
                ASSERT_TRUE(done.has_value()) << done.error();
            }
        }
        for (const auto& [key, bytes] : c.kept) EXPECT_EQ(on_shelf(key), bytes) << key;
    }
}

TEST_F(KeptDocumentsTest, KeysAreNeverPaths) {
    kept_documents::Store store;
    for (const char* key : {"../unsaved-texts/7", "", "lost-../x"}) {
        EXPECT_FALSE(store.write(key, store.next_generation(), "x").has_value()) << key;
        EXPECT_FALSE(store.discard(key, Close::Yes).has_value()) << key;
    }
    EXPECT_EQ(kept_documents::tab_of("lost-7"), "7");
    EXPECT_EQ(kept_documents::tab_of("7"), "7");
}

// The write's bytes are replaced under the store's lock: a discard from another window that comes
// meanwhile removes them once they are written, never before.
TEST_F(KeptDocumentsTest, ADiscardDuringAWriteRemovesWhatItWrote) {
    kept_documents::Store store;
    const std::string big(24 << 20, 'k');
    for (int round = 0; round < 3; ++round) {
        auto generation = store.next_generation();
        auto write = std::async(std::launch::async, [&] { return store.write("7", generation, big); });
        // Pacing only: the discard should usually come while the large write is under way; the
        // outcome must be the same whenever it comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(store.discard("7", Close::No).has_value());
        auto written = write.get();
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_FALSE(kept_texts::read("7", Shelf::Documents).has_value()) << "written: " << *written;
    }
}

}  // namespace common_filesystem_kept_documents_test
