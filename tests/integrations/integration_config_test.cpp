// The writer for other tools' files on real files, and the plugin-list splicers on fixtures with
// comments, trailing commas and escapes (exact expected bytes).

#include "integrations/integration_config.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "integrations_fixture.hpp"
#include "support/fs.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace integrations_integration_config_test {

namespace fs = std::filesystem;
using integration_config::Backup;

namespace {

// lstat describes a link itself, not the file it leads to. The struct is zeroed so that a failed
// call gives mode 0, which no expected mode here matches, instead of garbage.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: a regular
    // file's 0100640 becomes 0640.
    return st.st_mode & 07777;
}

// The iterator promises no order, so the names are sorted to compare with lists written in sorted
// order. It also returns hidden names, so a leftover backup or temporary file makes a whole-folder
// comparison fail.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A failed ASSERT returns from this helper only; the calling test is marked failed but runs on.
// The chmod sets the exact mode whatever the umask is.
void put(const fs::path& path, std::string_view bytes, mode_t mode = 0644) {
    ASSERT_TRUE(files::replace(path, bytes).has_value());
    ::chmod(path.c_str(), mode);
}

// The placeholder keeps a file that cannot be read apart from one that is empty.
std::string read(const fs::path& path) { return files::read_all(path).value_or("<missing>"); }

}  // namespace

TEST(ConfigWriter, EqualBytesTouchNothingAndMakeNoBackup) {
    testing_shell::TempDir dir;
    auto file = dir.path() / "settings.json";
    put(file, "{}");
    struct stat before {};
    ::stat(file.c_str(), &before);
    ASSERT_TRUE(integration_config::write_config_with(file, "{}", Backup::Yes).has_value());
    struct stat after {};
    ::stat(file.c_str(), &after);
    // The inode catches a replacement by rename, the modification time a write in place.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(ConfigWriter, FirstChangeKeepsOneBackupWithTheFilesMode) {
    testing_shell::TempDir dir;
    auto file = dir.path() / "settings.json";
    // 0640 differs from the helper's default 0644 and from the 0600 of new files, so the checks
    // below can only pass if the mode was taken from the file.
    put(file, "old", 0640);
    ASSERT_TRUE(integration_config::write_config_with(file, "new", Backup::Yes).has_value());
    EXPECT_EQ(read(file), "new");
    EXPECT_EQ(mode_of(file), 0640u);
    EXPECT_EQ(read(dir.path() / "settings.quillmark-backup"), "old");
    EXPECT_EQ(mode_of(dir.path() / "settings.quillmark-backup"), 0640u);
    // The second change must leave the backup at "old", the bytes from before the first change. A
    // backup renewed at each write would hold "new" here.
    ASSERT_TRUE(integration_config::write_config_with(file, "newer", Backup::Yes).has_value());
    EXPECT_EQ(read(dir.path() / "settings.quillmark-backup"), "old");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"settings.json", "settings.quillmark-backup"}));
}

TEST(ConfigWriter, NewFilesArePrivateAndUnbackedUp) {
    testing_shell::TempDir dir;
    // Backup::Yes has nothing to keep when the file did not exist; the folder listing at the end
    // checks this together with Backup::No on an existing file.
    ASSERT_TRUE(integration_config::write_config_with(dir.path() / "hooks.json", "{}", Backup::Yes).has_value());
    EXPECT_EQ(mode_of(dir.path() / "hooks.json"), 0600u);
    put(dir.path() / "cli.json", "a");
    ASSERT_TRUE(integration_config::write_config_with(dir.path() / "cli.json", "b", Backup::No).has_value());
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"cli.json", "hooks.json"}));
}

TEST(ConfigWriter, RefusalsLeaveEverythingAsItWas) {
    testing_shell::TempDir dir;
    // A missing folder: nothing can be created.
    EXPECT_FALSE(integration_config::write_config_with(dir.path() / "absent" / "x.json", "{}", Backup::Yes));
    // A file that is not UTF-8 is never rewritten.
    put(dir.path() / "latin.json", "{\"a\": \"\xE9\"}");
    // 0xE9 opens a three-byte UTF-8 sequence, but a quote follows it, so the old content is
    // invalid although the new bytes are fine.
    auto latin = integration_config::write_config_with(dir.path() / "latin.json", "{}", Backup::Yes);
    ASSERT_FALSE(latin);
    EXPECT_NE(latin.error().find("stream did not contain valid UTF-8"), std::string::npos);
    EXPECT_EQ(read(dir.path() / "latin.json"), "{\"a\": \"\xE9\"}");
    // A directory at the target: the rename fails and no temporary file stays.
    fs::create_directory(dir.path() / "folder.json");
    EXPECT_FALSE(integration_config::write_config_with(dir.path() / "folder.json", "{}", Backup::Yes));
    // Neither refused write may leave a backup or a temporary file beside its target.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder.json", "latin.json"}));
}

// The link rule depends on where home is, so these tests need the fixture's HOME. Its put and read
// take paths relative to home and hide the free functions of the same names.
class ConfigWriterHome : public HomeTest {};

// A link at the path: written through (temporary file beside the target, the link kept) when it
// finally leads to a regular file inside the home folder, refused with nothing written otherwise.
TEST_F(ConfigWriterHome, LinksAreWrittenThroughOnlyToRegularFilesInsideHome) {
    testing_shell::TempDir outside;
    // The qualified name is needed to reach the free put; a plain put would find the fixture's
    // member.
    integrations_integration_config_test::put(outside.path() / "real.json", "old");
    struct Case {
        std::string name;
        fs::path link_to;   // relative: inside home
        std::string error;  // empty: written through
    };
    const std::vector<Case> cases = {
        {"file in home", "dotfiles/real.json", ""},
        {"chain of links in home", "dotfiles/hop.json", ""},
        {"file outside home", outside.path() / "real.json", " is a symbolic link to a file outside the home folder"},
        {"nothing", "dotfiles/missing.json", " is a symbolic link to a file that does not exist"},
        {"named pipe", "dotfiles/pipe", ": not a regular file"},
        {"folder", "dotfiles", ": not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty home, because a case that is written through changes
        // real.json and adds a backup.
        fs::remove_all(home);
        put("dotfiles/real.json", "old");
        // The second hop of the chain case: settings.json leads to hop.json, which leads to
        // real.json.
        fs::create_symlink(home / "dotfiles/real.json", home / "dotfiles/hop.json");
        // Opening a pipe for reading normally blocks until a writer comes, so code that read the
        // target before checking its type would hang here.
        ASSERT_EQ(::mkfifo((home / "dotfiles/pipe").c_str(), 0600), 0);
        auto link = mkdir(".tool") / "settings.json";
        // Joining an absolute path yields that path alone, so the case outside home passes through
        // the same expression as the relative ones.
        fs::create_symlink(home / c.link_to, link);
        auto written = integration_config::write_config_with(link, "new", Backup::Yes);
        EXPECT_TRUE(fs::is_symlink(link));
        // The link must survive with its old target in both outcomes; a rename onto the link's own
        // path would have turned it into a regular file.
        EXPECT_EQ(fs::read_symlink(link), home / c.link_to);
        if (c.error.empty()) {
            ASSERT_TRUE(written) << written.error();
            EXPECT_EQ(read("dotfiles/real.json"), "new");
            // The backup stands beside the link, under the link's name, not beside the target. The
            // two listings below pin this and show that no temporary file stays in either folder.
            EXPECT_EQ(read(".tool/settings.quillmark-backup"), "old");
            EXPECT_EQ(names_in(home / ".tool"),
                      (std::vector<std::string>{"settings.json", "settings.quillmark-backup"}));
            EXPECT_EQ(names_in(home / "dotfiles"), (std::vector<std::string>{"hop.json", "pipe", "real.json"}));
        } else {
            ASSERT_FALSE(written);
            // The sentence opens with the path the caller gave, not with the target's.
            EXPECT_EQ(written.error(), link.string() + c.error);
            EXPECT_EQ(read("dotfiles/real.json"), "old");
            EXPECT_EQ(names_in(home / ".tool"), std::vector<std::string>{"settings.json"});
        }
    }
    EXPECT_EQ(files::read_all(outside.path() / "real.json").value(), "old");
}

// One rule for every link on the way, wherever it stands: the file, its folder, a folder above it.
// A link out of the home folder (directly or through a hop inside it) is refused with the linked
// file's sentence and nothing is written anywhere; one that stays inside is written through.
TEST_F(ConfigWriterHome, EveryLinkOnTheWayMustStayInsideHome) {
    testing_shell::TempDir outside;
    const fs::path out = outside.path();
    struct Case {
        std::string name;
        fs::path link, to;  // the link below home, and where it leads (relative: below home)
        fs::path file;      // the path written, below home
        fs::path lands;     // where the bytes land, below home; empty: refused
    };
    const std::vector<Case> cases = {
        {"the file", ".tool/settings.json", out / "tool/settings.json", ".tool/settings.json", ""},
        {"its folder", ".tool", out / "tool", ".tool/settings.json", ""},
        {"a folder above it", ".config", out / "config", ".config/tool/settings.json", ""},
        {"its folder through a hop in home", ".tool", "hop", ".tool/settings.json", ""},
        {"its folder in home", ".tool", "dotfiles/tool", ".tool/settings.json", "dotfiles/tool/settings.json"},
        {"a folder above it in home", ".config", "dotfiles/config", ".config/tool/settings.json",
         "dotfiles/config/tool/settings.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes links without following them, so the folder outside has to be emptied
        // on its own.
        fs::remove_all(home);
        for (const auto& entry : fs::directory_iterator(out)) fs::remove_all(entry.path());
        // The same files exist inside and outside home, so every case's path leads to a readable
        // "old". A refusal therefore comes from where the link leads, not from a missing file.
        for (const char* folder : {"tool", "config/tool"}) {
            testing_shell::write(out / folder / "settings.json", "old");
            put(fs::path("dotfiles") / folder / "settings.json", "old");
        }
        fs::create_directory_symlink(out / "tool", home / "hop");
        // When the link is the file, its folder must be a real one; when the link is .tool or
        // .config, the parent is home itself, which already exists.
        fs::create_directories((home / c.link).parent_path());
        fs::create_symlink(c.to.is_absolute() ? c.to : home / c.to, home / c.link);
        // Both snapshots are taken after the links are made, so a difference can only come from
        // the two calls below.
        const auto outside_before = testing_shell::tree(out);
        const auto home_before = testing_shell::tree(home);

        // The question and the write must agree: the same verdict and, when refused, the same
        // sentence. As it runs before the comparison with home_before, a refused question may not
        // change anything either.
        auto allowed = integration_config::writable(home / c.file);
        auto written = integration_config::write_config_with(home / c.file, "new", Backup::Yes);
        EXPECT_EQ(testing_shell::tree(out), outside_before);
        if (c.lands.empty()) {
            // The file's path is named even where the link is a folder above it.
            const std::string sentence =
                (home / c.file).string() + " is a symbolic link to a file outside the home folder";
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error(), sentence);
            ASSERT_FALSE(allowed);
            EXPECT_EQ(allowed.error(), sentence);
            EXPECT_EQ(testing_shell::tree(home), home_before);
        } else {
            ASSERT_TRUE(written) << written.error();
            EXPECT_TRUE(allowed);
            EXPECT_EQ(read(c.lands), "new");
            // Here the folder is the link, so the backup beside the file lands in the linked
            // folder too: dotfiles/tool/settings.json gets
            // dotfiles/tool/settings.quillmark-backup.
            EXPECT_EQ(read(fs::path(c.lands).replace_extension("quillmark-backup")), "old");
            EXPECT_TRUE(fs::is_symlink(home / c.link));
        }
    }

    // Links on the home folder's own way are the home's: a home reached through a linked folder.
    fs::remove_all(home);
    // HOME now goes through a link that itself lies outside the real home. Comparing paths as
    // text, or refusing each link on the way, would turn this write down. The next test's SetUp
    // sets HOME again.
    fs::create_directory_symlink(dir.path(), out / "to-home");
    ::setenv("HOME", (out / "to-home" / home.filename()).c_str(), 1);
    // put and read still use the real path, so they check the same file through its other
    // spelling.
    put(".tool/settings.json", "old");
    auto through = integration_config::write_config_with(out / "to-home" / home.filename() / ".tool/settings.json",
                                                         "new", Backup::Yes);
    ASSERT_TRUE(through) << through.error();
    EXPECT_EQ(read(".tool/settings.json"), "new");
}

TEST(ConfigWriter, APlantedLinkAtTheBackupNameIsNotFollowed) {
    testing_shell::TempDir dir;
    put(dir.path() / "tui.json", "old");
    // The link dangles on purpose: creating the backup by a plain open of this name would follow
    // it and bring "elsewhere" into being.
    fs::create_symlink(dir.path() / "elsewhere", dir.path() / "tui.quillmark-backup");
    ASSERT_TRUE(integration_config::write_config_with(dir.path() / "tui.json", "new", Backup::Yes).has_value());
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
    EXPECT_EQ(read(dir.path() / "tui.json"), "new");
}

// The backup appears whole or not at all: a watcher never sees it shorter than the file it keeps.
TEST(ConfigWriter, TheBackupIsNeverSeenTorn) {
    testing_shell::TempDir dir;
    auto file = dir.path() / "settings.json";
    // 32 MiB makes the copy last long enough for the watcher to look at it many times.
    const std::string large(32u << 20, 'x');
    put(file, large);
    std::atomic<bool> done = false;
    // -1 means no short backup was seen; no file has that size, and even an empty backup would
    // record 0.
    std::atomic<long> torn = -1;
    std::thread watcher([&] {
        auto backup = dir.path() / "settings.quillmark-backup";
        while (!done) {
            struct stat st {};
            // A backup that is not there yet makes stat fail and does not count as torn.
            if (::stat(backup.c_str(), &st) == 0 && st.st_size != static_cast<off_t>(large.size())) torn = st.st_size;
        }
    });
    auto written = integration_config::write_config_with(file, "{}", Backup::Yes);
    // The thread is stopped and joined before the first ASSERT: returning from the test with a
    // joinable thread would end the whole program.
    done = true;
    watcher.join();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(torn, -1);
    EXPECT_EQ(read(dir.path() / "settings.quillmark-backup"), large);
}

// What a writer killed before its rename leaves is removed at the next write of the file; the
// temporary file of a writer still at work (it holds a lock on it) stays.
TEST(ConfigWriter, AKilledWritersTemporariesGoAtTheNextWrite) {
    testing_shell::TempDir dir;
    auto file = dir.path() / "settings.json";
    put(file, "old");
    // Both temporaries have names of the same form, so only the lock can tell the dead writer's
    // file from the living one's.
    auto killed = dir.path() / "settings.quillmark-tmp.0123abcd";
    auto living = dir.path() / "settings.quillmark-tmp.89abcdef";
    auto backup_left = dir.path() / "settings.quillmark-backup.tmp.00000000";
    // A real process is killed because its lock then goes the way it would in use: the kernel
    // drops it when the last descriptor closes.
    pid_t writer = ::fork();
    if (writer == 0) {
        int fd = ::open(killed.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ::flock(fd, LOCK_EX);
        // _exit ends the child without running the test program's exit handlers or the destructor
        // that belongs to the parent's TempDir.
        if (::write(fd, "half", 4) != 4) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    while (!fs::exists(killed)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    put(backup_left, "torn backup");
    // A flock lock belongs to the open file, not to the process, so this one also holds against
    // another open of the file from within the same test.
    int held = ::open(living.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(integration_config::write_config_with(file, "new", Backup::Yes).has_value());
    EXPECT_EQ(read(file), "new");
    EXPECT_EQ(read(dir.path() / "settings.quillmark-backup"), "old");
    // Only the locked temporary is left; the killed writer's and the unlocked backup temporary are
    // gone.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"settings.json", "settings.quillmark-backup",
                                                              "settings.quillmark-tmp.89abcdef"}));
    ::close(held);
}

TEST(ConfigWriter, OneLockPerFileKeepsEveryConcurrentEdit) {
    testing_shell::TempDir dir;
    fs::create_directory(dir.path() / "a");
    auto file = dir.path() / "a" / "count.json";
    put(file, "0");
    auto bump = [&](fs::path name) {
        for (int i = 0; i < 50; ++i) {
            // The lock covers the read and the write. If only the write were locked, both threads
            // could read 5 and both store 6, losing one edit. The write runs while the lock is
            // held, so it must not wait for it.
            auto lock = integration_config::lock_path(name);
            int n = std::stoi(read(name));
            ASSERT_TRUE(integration_config::write_config_with(name, std::to_string(n + 1), Backup::No).has_value());
        }
    };
    std::thread one(bump, file);
    // A lock named after the path's text would give the two threads different locks.
    std::thread two(bump, dir.path() / "a" / ".." / "a" / "count.json");  // another spelling of the same file
    one.join();
    two.join();
    // Two threads with 50 steps each; a lost edit would leave less than 100.
    EXPECT_EQ(read(file), "100");
}

TEST(CleanJsonc, BlanksCommentsAndTrailingCommasByteForByte) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"{\"a\": 1, // note\n}", "{\"a\": 1         \n}"},
        {"{\"u\": \"http://x/*y*/\"}", "{\"u\": \"http://x/*y*/\"}"},
        {"[1, ]", "[1  ]"},
        {"{/* a\n b */\"k\":[\"x\",\n]}", "{          \"k\":[\"x\" \n]}"},
        {"{\"s\": \",]\\\"//\"}", "{\"s\": \",]\\\"//\"}"},
        {"/*/ still open", "              "},
        {"[1,", "[1,"},
        {"[1, x]", "[1, x]"},
        {"\xEF\xBB\xBF{\"a\":1,}\r\n", "\xEF\xBB\xBF{\"a\":1 }\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(integration_config::clean_jsonc(c.in), c.out) << c.in;
        // Equal length keeps each offset in the cleaned text valid in the original.
        EXPECT_EQ(integration_config::clean_jsonc(c.in).size(), c.in.size());
    }
}

TEST(PluginList, AddSplicesTheEntryFirst) {
    struct Case {
        std::string in, key, out;
    };
    const std::string E = "./quillmark-session.js";
    // A missing key is added right after the opening brace, with a comma only if members follow;
    // an existing list gets the entry first by the same rule. The key counts only at the top
    // level, so the one inside "x" is passed over, while the spelling with an escaped u matches.
    // An entry already present leaves the text unchanged.
    const Case cases[] = {
        {"{}", "plugin", "{\n  \"plugin\": [\"./quillmark-session.js\"]}"},
        {"{\n  // mine\n  \"theme\": \"x\"\n}", "plugin",
         "{\n  \"plugin\": [\"./quillmark-session.js\"],\n  // mine\n  \"theme\": \"x\"\n}"},
        {"{\"plugin\": [\"a\", /* b */ \"c\",]}", "plugin",
         "{\"plugin\": [\"./quillmark-session.js\",\"a\", /* b */ \"c\",]}"},
        {"{\"plugin\": [ ]}", "plugin", "{\"plugin\": [\"./quillmark-session.js\" ]}"},
        {"{\"x\": {\"plugin\": 1}, \"pl\\u0075gin\": []}\r\n", "plugin",
         "{\"x\": {\"plugin\": 1}, \"pl\\u0075gin\": [\"./quillmark-session.js\"]}\r\n"},
        {"{\"plugin\": [\"./quillmark-session.js\"]} // kept", "plugin",
         "{\"plugin\": [\"./quillmark-session.js\"]} // kept"},
    };
    for (const auto& c : cases) {
        auto out = integration_config::add_plugin(c.in, c.key, E);
        ASSERT_TRUE(out) << c.in << ": " << out.error();
        EXPECT_EQ(*out, c.out) << c.in;
    }
}

TEST(PluginList, RemoveCutsOneOccurrenceOrRefuses) {
    struct Case {
        std::string in, out;
    };
    // With an entry before it, the cut runs from the end of that entry to the end of "X": the
    // comment "first" goes, while the comma and "ours" stay. A lone entry is cut by itself. An "X"
    // outside the list is kept, and a missing entry or list is no error.
    const Case cases[] = {
        {"{\"plugin\": [\"a\", \"X\", \"b\"]}", "{\"plugin\": [\"a\", \"b\"]}"},
        {"{\"plugin\": [ \"a\", \"X\" ]}", "{\"plugin\": [ \"a\" ]}"},
        {"{\"plugin\": [\"X\"]}", "{\"plugin\": []}"},
        {"{\"note\": \"X\", \"plugin\": [\"X\"]}", "{\"note\": \"X\", \"plugin\": []}"},
        {"{\"plugin\": [\"a\", // first\n  \"X\", // ours\n]}", "{\"plugin\": [\"a\", // ours\n]}"},
        {"{\"plugin\": [\"a\"]}", "{\"plugin\": [\"a\"]}"},
        {"{\"other\": 1}", "{\"other\": 1}"},
    };
    for (const auto& c : cases) {
        auto out = integration_config::remove_plugin(c.in, "plugin", "X");
        ASSERT_TRUE(out) << c.in << ": " << out.error();
        EXPECT_EQ(*out, c.out) << c.in;
    }
}

TEST(PluginList, ErrorsKeepTheirSentences) {
    struct Case {
        std::string in;
        bool add;
        std::string error;
    };
    // Two equal entries, or two keys of the same name, leave it open which one is meant, so the
    // edit is refused instead of guessed.
    const Case cases[] = {
        {"[]", true, "config must be an object"},
        {"{\"plugin\": \"x\"}", true, "plugins must be an array"},
        {"{\"plugin\": [\"X\", \"X\"]}", false, "The plugin list could not be edited safely; edit it by hand"},
        {"{\"plugin\": [], \"plugin\": [\"a\"]}", true, "The plugin list could not be edited safely; edit it by hand"},
    };
    for (const auto& c : cases) {
        auto out = c.add ? integration_config::add_plugin(c.in, "plugin", "X")
                         : integration_config::remove_plugin(c.in, "plugin", "X");
        ASSERT_FALSE(out) << c.in;
        EXPECT_EQ(out.error(), c.error);
    }
    // The reader would stop at a NUL byte and take what follows for nothing.
    auto nul = integration_config::add_plugin(std::string_view("{}\0{\"plugin\": 1}", 16), "plugin", "X");
    ASSERT_FALSE(nul);
    // Positions count from 1: the two braces are 1 and 2. The view above needs its explicit length
    // of 16, because a plain literal would end at the NUL byte.
    EXPECT_EQ(nul.error(), "syntax error: NUL byte at position 3");
    // The reader's message never repeats what it read: foreign files may hold secrets.
    auto broken = integration_config::add_plugin("{\"token\": \"sk-secret", "plugin", "X");
    // The input ends inside the open string, so the error arises right at the text that must not
    // be shown.
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().find("sk-secret"), std::string::npos) << broken.error();
}

}  // namespace integrations_integration_config_test
