/*
 * Follows a launch from its arguments to the main window, and covers the shell command that starts
 * one. info_for answers help and version, request_for builds a single entry, and submit queues
 * entries from forwarded launches and announces them with an event that carries no data; the
 * receiver collects them with app_take_launch_requests. The last two tests cover the folder that
 * holds the quillmark link: how it joins PATH and how find_command_dir creates or repairs the link
 * inside a temporary data folder.
 */
#include "app/cli/launch_requests.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/cli/command_link.hpp"
#include "main_loop.hpp"
#include "recording_shell.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"
#include "temp_dir.hpp"

namespace app_cli_launch_requests_test {

namespace fs = std::filesystem;
using launch_requests::LaunchRequest;

TEST(LaunchRequests, VersionAndHelpTexts) {
    EXPECT_EQ(launch_requests::info_for({"-V"}), "quillmark 0.4.2\n");
    auto help = launch_requests::info_for({"x", "--help"});
    ASSERT_TRUE(help);
    // Counting the newlines pins the length of the whole text, so a line added or lost in the
    // middle is noticed although only the two ends are compared word for word.
    EXPECT_EQ(std::count(help->begin(), help->end(), '\n'), 21);
    EXPECT_TRUE(
        help->starts_with("Quillmark 0.4.2\nYour coding agents, terminals, files and Git in one desktop workspace.\n\n"
                          "Usage: quillmark [path] [options]\n"));
    EXPECT_TRUE(
        help->ends_with("  -v, --version           Print the version\n"
                        "  -h, --help              Print this help\n"));
    EXPECT_NE(help->find("\n                          pi, opencode, or any CLI listed in Quillmark's New menu\n"),
              std::string::npos);
    // Nothing to print: a plain request, or a command line that does not parse.
    EXPECT_FALSE(launch_requests::info_for({"-t"}));
    EXPECT_FALSE(launch_requests::info_for({"--bogus", "--help"}));
}

TEST(LaunchRequests, EntriesCarryTheResolvedPathAndWhetherItIsAFile) {
    testing_shell::TempDir dir;
    std::ofstream(dir.path() / "notes.md") << "x";
    // The result has two layers: the outer one holds an error, and the inner optional is empty
    // when the arguments ask for nothing. Both are checked before the entry is read through the
    // double dereference.
    auto file = launch_requests::request_for({"notes.md", "-a", "claude"}, dir.path(), std::nullopt);
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_TRUE(file->has_value());
    EXPECT_EQ(json::text(**file),
              json::text(json::Ordered::parse(
                  R"({"path":")" + (dir.path() / "notes.md").string() +
                  R"(","isFile":true,"terminal":false,"agent":"claude","panel":null,"settings":null})")));

    auto terminal = launch_requests::request_for({"-t"}, dir.path(), std::nullopt);
    ASSERT_TRUE(terminal.has_value() && terminal->has_value());
    // No path was given, so the terminal request takes the working folder, and a folder leaves
    // is_file false.
    EXPECT_EQ((*terminal)->path, dir.path().string());
    EXPECT_FALSE((*terminal)->is_file);

    auto calendar = launch_requests::request_for({"--calendar"}, dir.path(), std::nullopt);
    ASSERT_TRUE(calendar.has_value() && calendar->has_value());
    // Compared as plain text, so the order of the keys and the explicit nulls for absent fields
    // are part of what is checked.
    EXPECT_EQ(json::text(**calendar),
              R"({"path":null,"isFile":false,"terminal":false,"agent":null,"panel":"calendar","settings":null})");

    auto nothing = launch_requests::request_for({}, dir.path(), std::nullopt);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_FALSE(nothing->has_value());
}

TEST(LaunchRequests, ForwardedLaunchesQueueAndAnnounceToMain) {
    runtime::init_main();
    testing_shell::TempDir dir;
    testing_shell::RecordingShell shell;
    app::AppHandle handle{&shell};

    // Forwarded arguments begin with the program's name, unlike those given to request_for, and
    // the folder is that of the launch being forwarded.
    launch_requests::submit(handle, {"quillmark", "--git"}, dir.path().string());
    // The capture spans two launches, so the exact comparison also shows that the bare one prints
    // nothing.
    testing::internal::CaptureStderr();
    launch_requests::submit(handle, {"quillmark", "missing-folder"}, dir.path().string());
    launch_requests::submit(handle, {"quillmark"}, dir.path().string());  // a bare launch queues nothing
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[launch] Ignoring arguments: No such file or folder: missing-folder\n");
    shell.close_webview("main");
    launch_requests::submit(handle, {"quillmark", "-t"}, dir.path().string());  // undeliverable: still queued
    // Gives a late event time to arrive before the count is checked. Just one is expected from
    // four launches: one fails, one is bare and one finds main closed.
    testing_shell::pump_for(std::chrono::milliseconds(50));

    ASSERT_EQ(shell.emitted.size(), 1u);
    EXPECT_EQ(shell.emitted[0].event, "app-launch-request");
    EXPECT_EQ(shell.emitted[0].target, "main");
    EXPECT_EQ(shell.emitted[0].payload, "null");

    // Taking empties the queue, as the second call below shows. Entries come out in the order of
    // submission, --git before -t.
    auto taken = launch_requests::app_take_launch_requests();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].panel, "git");
    EXPECT_TRUE(taken[1].terminal);
    EXPECT_TRUE(launch_requests::app_take_launch_requests().empty());
}

TEST(LaunchRequests, PathForTerminals) {
    std::optional<fs::path> folder = fs::path("/home/u/.local/share/Quillmark/bin");
    // The folder is appended at the end unless it is already listed. Trailing slashes do not make
    // it a different folder, so bin// counts as present and the text stays as it was, but bin/x is
    // another folder and does not count.
    struct Case {
        std::string path, expected;
    } cases[] = {
        {"", "/home/u/.local/share/Quillmark/bin"},
        {"/usr/bin:/bin", "/usr/bin:/bin:/home/u/.local/share/Quillmark/bin"},
        {"/usr/bin:/home/u/.local/share/Quillmark/bin//:/bin", "/usr/bin:/home/u/.local/share/Quillmark/bin//:/bin"},
        {"/home/u/.local/share/Quillmark/bin", "/home/u/.local/share/Quillmark/bin"},
        {"/home/u/.local/share/Quillmark/bin/x",
         "/home/u/.local/share/Quillmark/bin/x:/home/u/.local/share/Quillmark/bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(launch_requests::path_with_folder(c.path, folder), c.expected) << c.path;
    EXPECT_EQ(launch_requests::path_with_folder("/bin", std::nullopt), "/bin");
}

TEST(LaunchRequests, CommandLinkPointsAtTheImageAndIsReplacedWhenStale) {
    testing_shell::TempDir dir;
    fs::path image = dir.path() / "Quillmark.AppImage";
    std::ofstream(image) << "image";
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);

    ::unsetenv("APPIMAGE");
    // Without APPIMAGE there is nothing to link to, so no folder is reported and none is created
    // on disk.
    EXPECT_FALSE(launch_requests::find_command_dir());
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "Quillmark"));

    ::setenv("APPIMAGE", image.c_str(), 1);
    fs::path bin = dir.path() / "data" / "Quillmark" / "bin";
    fs::create_directories(bin);
    // A stale link that must be replaced: its target is not the image.
    fs::create_symlink("/elsewhere", bin / "quillmark");
    EXPECT_EQ(launch_requests::find_command_dir(), bin);
    EXPECT_EQ(fs::read_symlink(bin / "quillmark"), image);
    EXPECT_EQ(launch_requests::find_command_dir(), bin);  // already right: nothing written
    // One entry means that the replacement left no temporary name or second link behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1);

    ::setenv("APPIMAGE", dir.path().c_str(), 1);  // a folder is no image
    EXPECT_FALSE(launch_requests::find_command_dir());

    ::setenv("APPIMAGE", image.c_str(), 1);
    // With the link gone, a new one has to be written, and mode 0500 forbids that in this folder.
    // The mode goes back to 0700 at the end so that the folder can be changed again.
    fs::remove(bin / "quillmark");
    ::chmod(bin.c_str(), 0500);
    // Root is not held back by the permission bits, so the link would succeed and the failure
    // could not be seen.
    if (::geteuid() != 0) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(launch_requests::find_command_dir());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[launch] Cannot link the quillmark command: Permission denied (os error 13)\n");
    }
    ::chmod(bin.c_str(), 0700);
}

}  // namespace app_cli_launch_requests_test
