/*
 * Checks how the settings file is read, written, watched and cached, and how the data policy is
 * answered. Most tests start a driver process whose home and XDG folders lie in a temporary
 * directory, and exchange JSON messages with it in which an answer repeats the id of its request.
 * The last two call the config functions in this process and set XDG_DATA_HOME first, because the
 * file's path follows from it.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dispatch_process.hpp"
#include "recording_shell.hpp"
#include "support/fs.hpp"
#include "support/runtime.hpp"
#include "temp_dir.hpp"

namespace config_config_test {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// HOME is moved along with the XDG folders, so a fallback to it stays inside the temporary
// directory. Tests declare that directory before the process, so it is destroyed after it.
std::map<std::string, std::string> env_for(const testing_shell::TempDir& dir) {
    return {{"HOME", dir.path().string()},
            {"XDG_DATA_HOME", (dir.path() / "data").string()},
            {"XDG_CONFIG_HOME", (dir.path() / "config").string()}};
}

// A missing answer becomes the string "no answer". That differs from every object the tests
// expect, so the comparison fails readably and no empty optional is dereferenced.
json call(testing_shell::DispatchProcess& p, int id, const std::string& cmd, json args = json::object()) {
    p.send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    auto answer = p.answer(id);
    return answer ? *answer : json("no answer");
}

// Counts direct entries, hidden ones included, so a leftover temporary file is noticed. It throws
// if the directory does not exist.
std::size_t entries_in(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(SettingsFile, ReadWriteAndRefusals) {
    testing_shell::TempDir dir;
    testing_shell::DispatchProcess p(env_for(dir));
    fs::path folder = dir.path() / "data" / "com.hollowbrook.app";
    std::string path = (folder / "quillmark.json").string();

    // A missing file is no error: the path is still given and the text is null.
    EXPECT_EQ(call(p, 1, "config_read"), (json{{"id", 1}, {"ok", {{"path", path}, {"text", nullptr}}}}));
    EXPECT_EQ(call(p, 2, "config_write", {{"text", "[]"}}),
              (json{{"id", 2}, {"err", "quillmark.json must contain a JSON object."}}));
    // The text is checked before anything is written, so a refusal does not create the file.
    EXPECT_FALSE(fs::exists(path));

    // A byte order mark, a comment and trailing commas are all accepted, and the text is stored as
    // it came; the read below returns it unchanged, mark included.
    std::string text = "\xEF\xBB\xBF// mine\n{\"terminal\": {\"scrollback\": 5000,},}\n";
    EXPECT_EQ(call(p, 3, "config_write", {{"text", text}}), (json{{"id", 3}, {"ok", nullptr}}));
    EXPECT_EQ(call(p, 4, "config_read"), (json{{"id", 4}, {"ok", {{"path", path}, {"text", text}}}}));
    EXPECT_EQ(call(p, 5, "config_write", {{"text", "{\"a\": 1 /* x"}}),
              (json{{"id", 5}, {"err", "quillmark.json has a comment that is never closed."}}));

    // Exactly 1 MiB is written; one byte more is refused before parsing.
    std::string mebibyte = "{\"a\":\"" + std::string(1048576 - 8, 'x') + "\"}";
    // The JSON around the fill takes 8 bytes, six before the value and two after it, hence 1048576
    // - 8 above.
    ASSERT_EQ(mebibyte.size(), 1048576u);
    EXPECT_EQ(call(p, 6, "config_write", {{"text", mebibyte}}), (json{{"id", 6}, {"ok", nullptr}}));
    EXPECT_EQ(call(p, 7, "config_write", {{"text", mebibyte + " "}}),
              (json{{"id", 7}, {"err", "quillmark.json is larger than 1 MiB."}}));
    // The refused longer text has left the last accepted one in place.
    EXPECT_EQ(files::read_all(path).value(), mebibyte);
    EXPECT_EQ(entries_in(folder), 1u);  // no temporary file left

    // The byte FF never occurs in valid UTF-8. It is written straight to the file, past
    // config_write, to show that reading checks the encoding too.
    std::ofstream(path, std::ios::binary) << "{\"a\": \"\xff\"}";
    EXPECT_EQ(call(p, 8, "config_read"), (json{{"id", 8}, {"err", "stream did not contain valid UTF-8"}}));
}

TEST(DataPolicyCommand, AnswersFromTheEnvironment) {
    testing_shell::TempDir dir;
    auto env = env_for(dir);
    // "0" switches persistence off, and "+30" is read as 30 despite its sign.
    env["QUILLMARK_PERSIST_SCROLLBACK"] = "0";
    env["QUILLMARK_RETENTION_DAYS"] = "+30";
    auto lines = testing_shell::run_dispatch({{{"id", 1}, {"cmd", "get_data_policy"}}}, env);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].dump(), R"({"id":1,"ok":{"persistScrollback":false,"retentionDays":30}})");
}

TEST(SettingsFile, ConcurrentWritesLeaveOneWholeText) {
    testing_shell::TempDir dir;
    testing_shell::DispatchProcess p(env_for(dir));
    std::string one = "{\"one\": \"" + std::string(300000, '1') + "\"}";
    std::string two = "{\"two\": \"" + std::string(300000, '2') + "\"}";
    // Both requests are sent before either answer is awaited, so the two writes may overlap.
    p.send({{"id", 1}, {"cmd", "config_write"}, {"args", {{"text", one}}}});
    p.send({{"id", 2}, {"cmd", "config_write"}, {"args", {{"text", two}}}});
    EXPECT_EQ(p.answer(1), (json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(p.answer(2), (json{{"id", 2}, {"ok", nullptr}}));
    auto stored = files::read_all(dir.path() / "data" / "com.hollowbrook.app" / "quillmark.json").value();
    // Either write may finish last, but the file must hold one text whole. Plain comparisons keep
    // 300,000 characters out of a failure message.
    EXPECT_TRUE(stored == one || stored == two);
}

// A settings file kept elsewhere and linked in stays linked, and its target keeps its mode.
TEST(SettingsFile, ALinkedFileIsWrittenAtItsTarget) {
    testing_shell::TempDir dir;
    fs::path dotfiles = dir.path() / "dotfiles";
    fs::create_directories(dotfiles);
    fs::path target = dotfiles / "quillmark.json";
    // A new file's mode depends on the umask, so it is set explicitly afterwards. With the usual
    // umask of 022 a freshly created file would get 0644, which makes a lost 0640 visible.
    std::ofstream(target) << "{}";
    ::chmod(target.c_str(), 0640);
    fs::path folder = dir.path() / "data" / "com.hollowbrook.app";
    fs::create_directories(folder);
    // A relative link is resolved from the folder it lies in, so two steps up from
    // data/com.hollowbrook.app lead to the temporary directory.
    fs::create_symlink("../../dotfiles/quillmark.json", folder / "quillmark.json");

    testing_shell::DispatchProcess p(env_for(dir));
    EXPECT_EQ(call(p, 1, "config_write", {{"text", "{\"a\": 1}"}}), (json{{"id", 1}, {"ok", nullptr}}));
    // Renaming a new file over this path would have replaced the link with a regular file.
    EXPECT_TRUE(fs::is_symlink(folder / "quillmark.json"));
    EXPECT_EQ(files::read_all(target).value(), "{\"a\": 1}");
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries_in(dotfiles), 1u);
}

TEST(SettingsFile, ChangesAreAnnouncedIncludingRemovalAndCreation) {
    testing_shell::TempDir dir;
    testing_shell::DispatchProcess p(env_for(dir));
    fs::path folder = dir.path() / "data" / "com.hollowbrook.app";
    // This message has no id and gets no answer of its own, so the next request is used to wait
    // for it.
    p.send({{"init", "config"}});
    EXPECT_EQ(call(p, 1, "app_take_launch_requests"),
              (json{{"id", 1}, {"ok", json::array()}}));  // the watcher has started
    // Starting the config module also writes the schema next to the settings file.
    EXPECT_EQ(files::read_all(folder / "quillmark.schema.json").value(), config::schema_text());

    EXPECT_EQ(call(p, 2, "config_write", {{"text", "{}"}}), (json{{"id", 2}, {"ok", nullptr}}));
    auto changed = p.event("config-changed");
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, (json{{"event", "config-changed"}, {"target", "all"}, {"payload", nullptr}}));

    // The file is now changed from outside the driver. Each change waits for its event before the
    // next one is made, so two changes cannot merge into one announcement.
    fs::remove(folder / "quillmark.json");
    EXPECT_TRUE(p.event("config-changed"));
    std::ofstream(folder / "quillmark.json") << "{\"edited\": true}";
    EXPECT_TRUE(p.event("config-changed"));
    // Nothing changes: nothing is announced.
    EXPECT_FALSE(p.event("config-changed", std::chrono::milliseconds(2000)));
}

TEST(SettingsFile, SchemaIsRewrittenOnlyWhenItDiffers) {
    testing_shell::TempDir dir;
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    runtime::init_main();
    testing_shell::RecordingShell shell;
    fs::path folder = dir.path() / "com.hollowbrook.app";
    fs::create_directories(folder);
    fs::path schema = folder / "quillmark.schema.json";
    std::ofstream(schema) << config::schema_text();
    // A fixed time that no fresh write would produce. A rewrite with the same contents would still
    // move it, which a comparison of the text could not show.
    auto old_time = fs::file_time_type(std::chrono::seconds(1000000));
    fs::last_write_time(schema, old_time);
    config::init(app::AppHandle{&shell});
    EXPECT_EQ(fs::last_write_time(schema), old_time);

    // Contents that differ from the built-in schema must be replaced by the next init.
    std::ofstream(schema) << "{}";
    config::init(app::AppHandle{&shell});
    EXPECT_EQ(files::read_all(schema).value(), config::schema_text());
    EXPECT_TRUE(nlohmann::json::parse(config::schema_text()).is_object());
}

TEST(SettingsFile, SectionIsParsedOncePerModificationTime) {
    testing_shell::TempDir dir;
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    EXPECT_TRUE(config::section("applications").is_null());  // the path is not fixed yet
    fs::path file = config::path().value();
    fs::create_directories(file.parent_path());
    EXPECT_TRUE(config::section("applications").is_null());  // missing file

    // The cached parse is tied to the file's modification time, and quick successive writes could
    // share one. Setting it by hand decides whether a change is seen.
    auto stamp = [&](int seconds) { fs::last_write_time(file, fs::file_time_type(std::chrono::seconds(seconds))); };
    std::ofstream(file) << "{\"applications\": {\"hide\": [\"a\"]}, oops}";
    stamp(100);
    EXPECT_TRUE(config::section("applications").is_null());  // syntax error

    std::ofstream(file) << "{\"applications\": {\"hide\": [\"a\"],}, // mine\n}";
    // A new time leads to another parse, so the earlier syntax error is not remembered.
    stamp(200);
    EXPECT_EQ(config::section("applications"), (json{{"hide", {"a"}}}));

    std::ofstream(file) << "{\"applications\": {\"hide\": [\"b\"]}}";
    stamp(200);  // same time: the cached parse is used
    EXPECT_EQ(config::section("applications"), (json{{"hide", {"a"}}}));
    stamp(300);
    EXPECT_EQ(config::section("applications"), (json{{"hide", {"b"}}}));
    // A section absent from a good file gives null, just as a missing file or a syntax error does.
    EXPECT_TRUE(config::section("missing").is_null());
}

}  // namespace config_config_test
