#include "app/page_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "temp_dir.hpp"
#include "test_files.hpp"

namespace app_page_files_test {

namespace {

using testing_shell::read;
using testing_shell::write;

// Packs `dist` with the build's own packer.
std::string pack(const std::filesystem::path& dist, const std::filesystem::path& blob) {
    std::string command =
        "python3 '" QUILLMARK_SOURCE_DIR "/cmake/pack_page.py' '" + dist.string() + "' '" + blob.string() + "' 5";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read(blob);
}

}  // namespace

TEST(PageFiles, PackedFilesComeBackByteForByteWithTheirTypes) {
    testing_shell::TempDir dir;
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
    write(dir.path() / "dist/index.html", "<!doctype html><title>Quillmark</title>");
    write(dir.path() / "dist/assets/index-1.js", big);
    write(dir.path() / "dist/boot.css", ":root{color-scheme:light dark}");
    write(dir.path() / "dist/favicon.svg", "<svg/>");
    write(dir.path() / "dist/raw.bin", std::string("\x00\xff\x01", 3));
    static std::string blob;  // files point into the blob
    blob = pack(dir.path() / "dist", dir.path() / "page.blob");
    ASSERT_LT(blob.size(), big.size() / 4);  // compressed

    ASSERT_TRUE(page_files::load_index(blob).has_value());
    struct Case {
        const char* path;
        std::string bytes;
        const char* mime;
    };
    const Case cases[] = {
        {"/index.html", "<!doctype html><title>Quillmark</title>", "text/html"},
        {"/assets/index-1.js", big, "text/javascript"},
        {"/boot.css", ":root{color-scheme:light dark}", "text/css"},
        {"/favicon.svg", "<svg/>", "image/svg+xml"},
        {"/raw.bin", std::string("\x00\xff\x01", 3), "application/octet-stream"},
    };
    for (const auto& c : cases) {
        auto file = page_files::read(c.path);
        ASSERT_TRUE(file) << c.path;
        EXPECT_EQ(file->bytes, c.bytes) << c.path;
        EXPECT_EQ(file->mime, c.mime) << c.path;
    }
    for (const char* missing : {"/", "/missing.js", "index.html", "/assets/../index.html", "/INDEX.HTML"})
        EXPECT_FALSE(page_files::read(missing)) << missing;
}

TEST(PageFiles, DamagedBlobsAreRefusedWithASentence) {
    testing_shell::TempDir dir;
    write(dir.path() / "dist/index.html", "<p>hi</p>");
    const std::string blob = pack(dir.path() / "dist", dir.path() / "page.blob");

    EXPECT_EQ(page_files::load_index("").error(), "the page files are missing from the program");
    EXPECT_EQ(page_files::load_index(blob.substr(0, 10)).error(), "the page files' table is cut short");
    std::string no_index = blob;
    no_index.replace(no_index.find("/index.html"), 11, "/other.html");
    EXPECT_EQ(page_files::load_index(no_index).error(), "the page has no index.html");
    std::string outside = blob.substr(0, blob.size() - 3);  // the file's bytes are cut off
    EXPECT_FALSE(page_files::load_index(outside).has_value());

    std::string wrong_size = blob;  // the table promises more bytes than the file decodes to
    wrong_size.replace(wrong_size.find(", 9, "), 5, ", 8, ");
    ASSERT_TRUE(page_files::load_index(wrong_size).has_value());
    EXPECT_FALSE(page_files::read("/index.html"));
}

}  // namespace app_page_files_test
