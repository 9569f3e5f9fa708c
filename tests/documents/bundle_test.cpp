// Reading provider folders: limits, links, hidden names, byte-order sorting and the approval hash.

#include "documents/bundle.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "provider_fixture.hpp"
#include "support/encoding.hpp"

namespace documents_bundle_test {

namespace {

using provider_fixture::write;
namespace bundle = documents::bundle;

// Covers a hidden folder with a file inside as well as a hidden file. A folder with nothing left
// to list is still read successfully.
TEST(Bundle, SkipsHiddenNamesAndHashesTheEmptyList) {
    testing_shell::TempDir dir;
    write(dir.path() / ".git" / "HEAD", "ref");
    write(dir.path() / ".DS_Store", "x");
    auto read = bundle::read(dir.path());
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read->files.empty());
    EXPECT_EQ(read->hash, digest::sha256_hex(""));
}

TEST(Bundle, SortsByBytesAndHashesPathsAndContents) {
    testing_shell::TempDir dir;
    // The names differ first in the bytes of -, . and /, which are 2D, 2E and 2F in hex, so whole
    // paths sort as a-b/x, a.b, a/x. Going folder by folder would put a before a-b.
    write(dir.path() / "a-b" / "x", "1");
    write(dir.path() / "a" / "x", "2");
    write(dir.path() / "a.b", "3");
    ::mkfifo((dir.path() / "pipe").c_str(), 0600);  // skipped
    auto read = bundle::read(dir.path());
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->files.size(), 3u);
    EXPECT_EQ(read->files[0].first, "a-b/x");
    EXPECT_EQ(read->files[1].first, "a.b");
    EXPECT_EQ(read->files[2].first, "a/x");
    // Each file adds its path, a zero byte, the hex digest of its contents and a newline. The zero
    // byte is built with a count because in a plain literal it would end the string.
    std::string input = "a-b/x" + std::string(1, '\0') + digest::sha256_hex("1") + "\n" + "a.b" + std::string(1, '\0') +
                        digest::sha256_hex("3") + "\n" + "a/x" + std::string(1, '\0') + digest::sha256_hex("2") + "\n";
    EXPECT_EQ(read->hash, digest::sha256_hex(input));

    // Same path, new contents: the hash has to change with the contents alone.
    write(dir.path() / "a.b", "4");
    EXPECT_NE(bundle::read(dir.path())->hash, read->hash);
}

TEST(Bundle, RefusesEachFault) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*make)(const std::filesystem::path&);
        std::string error;
    } cases[] = {
        {"a link", [](const auto& d) { std::filesystem::create_symlink("/etc/hostname", d / "sub" / "l"); },
         "\"sub/l\" is a link; providers must contain real files."},
        {"a colon", [](const auto& d) { write(d / "a:b.txt", ""); },
         "Unsupported file name \"a:b.txt\" in the provider."},
        {"a bar", [](const auto& d) { write(d / "a|b", ""); }, "Unsupported file name \"a|b\" in the provider."},
        {"513 files",
         [](const auto& d) {
             // These come on top of sub/ok.txt; 512 files is the most that is accepted.
             for (int i = 0; i < 513; ++i) write(d / ("f" + std::to_string(i)), "");
         },
         bundle::too_large()},
        {"32 MiB and a byte",
         [](const auto& d) {
             // Neither file breaks the limit alone. Together they are one byte over, as -10 + 11 =
             // 1, so the limit is on the total.
             write(d / "a", std::string(bundle::MAX_BYTES - 10, 'a'));
             write(d / "b", std::string(11, 'b'));
         },
         bundle::too_large()},
        {"an eighth nested folder", [](const auto& d) { std::filesystem::create_directories(d / "1/2/3/4/5/6/7/8"); },
         "The provider folder is nested too deeply."},
    };
    for (const auto& c : cases) {
        testing_shell::TempDir dir;
        // Each case gets a fresh folder with one good file, so the refusal is down to what make
        // adds.
        write(dir.path() / "sub" / "ok.txt", "ok");
        c.make(dir.path());
        auto read = bundle::read(dir.path());
        // A read that succeeds turns into text that matches none of the errors, so it shows up as
        // a failure under the case's name.
        EXPECT_EQ(read ? "(read)" : read.error(), c.error) << c.name;
    }
}

TEST(Bundle, AcceptsTheLimitsExactly) {
    testing_shell::TempDir files;
    for (int i = 0; i < 512; ++i) write(files.path() / ("f" + std::to_string(i)), "");
    EXPECT_TRUE(bundle::read(files.path()));

    testing_shell::TempDir bytes;
    // Adds up to the limit itself, as -10 + 10 = 0.
    write(bytes.path() / "a", std::string(bundle::MAX_BYTES - 10, 'a'));
    write(bytes.path() / "b", std::string(10, 'b'));
    EXPECT_TRUE(bundle::read(bytes.path()));

    testing_shell::TempDir deep;
    // Seven nested folders with a file in the last are accepted; an eighth folder is refused above
    // even with no file in it.
    write(deep.path() / "1/2/3/4/5/6/7/file", "deepest");
    auto read = bundle::read(deep.path());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->files[0].first, "1/2/3/4/5/6/7/file");
}

TEST(Bundle, RefusesWhatIsNotAFolder) {
    testing_shell::TempDir dir;
    write(dir.path() / "file", "x");
    std::filesystem::create_directories(dir.path() / "real");
    // The target is a real folder, so the refusal is due to the link alone.
    std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    EXPECT_EQ(bundle::read(dir.path() / "file").error(), "Choose the provider's folder.");
    EXPECT_EQ(bundle::read(dir.path() / "link").error(), "Choose the provider's folder.");
    // A missing path passes on the system's own error text, unlike a path that exists but is not a
    // real folder.
    EXPECT_EQ(bundle::read(dir.path() / "missing").error(), "No such file or directory (os error 2)");
}

TEST(Bundle, WritesEveryFileBelowAFolder) {
    testing_shell::TempDir dir;
    bundle::Bundle b{{{"a/b/c.txt", "abc"}, {"d.txt", "d"}}, ""};
    // The out folder does not exist yet, so write_to has to create it along with the parents of
    // each nested path.
    ASSERT_TRUE(b.write_to(dir.path() / "out"));
    EXPECT_EQ(provider_fixture::read(dir.path() / "out/a/b/c.txt"), "abc");
    EXPECT_EQ(provider_fixture::read(dir.path() / "out/d.txt"), "d");
}

}  // namespace

}  // namespace documents_bundle_test
