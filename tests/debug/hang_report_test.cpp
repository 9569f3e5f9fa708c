/*
 * Checks how a hang report reaches the disk: which folder is chosen, the modes of folders and
 * file, the exact JSON text, the refusal of a linked folder and the pruning of aged files. Each
 * fixture test starts with HOME in a fresh temporary folder and two variables cleared, then sets
 * what it needs before calling the code. The last two tests need no folder and check tables of
 * retention values and UTC stamps. Environment and recorded snapshots belong to the process, so
 * they carry over from one test to the next unless something resets them.
 */
#include "debug/hang_report.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "debug/utc_time.hpp"
#include "debug/watchdog.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "temp_dir.hpp"

namespace debug_hang_report_test {

namespace fs = std::filesystem;
using testing_shell::TempDir;

namespace {

// Uses lstat, so a link would report its own mode and not its target's. The mask 07777 keeps the
// setuid, setgid and sticky bits, so a stray one of these also fails a comparison with 0700 or
// 0600.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

void touch_aged(const fs::path& p, int days_old) {
    // The temporary stream is closed at the end of this statement. The time must be set after
    // that, because writing the byte would move it back to now.
    std::ofstream(p) << "x";
    // Whole days in seconds: 8 days puts the file 691200 seconds in the past.
    std::time_t when = std::time(nullptr) - days_old * 86400;
    utimbuf times{when, when};
    ::utime(p.c_str(), &times);
}

class HangReport : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", home.path().c_str(), 1);
        // With this variable unset the config folder comes from HOME, which is what logs()
        // assumes.
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("QUILLMARK_RETENTION_DAYS");
    }
    fs::path logs() const { return home.path() / ".config" / "Quillmark" / "logs"; }
    TempDir home;
};

}  // namespace

TEST_F(HangReport, MakesTheFoldersPrivateAndWritesANewPrivateFile) {
    // The config folder exists beforehand with mode 0755 while the logs folder does not, so the
    // 0700 checks cover both tightening an existing folder and creating a new one.
    fs::create_directories(home.path() / ".config" / "Quillmark");
    fs::permissions(home.path() / ".config" / "Quillmark", fs::perms(0755));

    std::string path = watchdog::diagnostics::save_diagnostics({}, 47);
    EXPECT_EQ(fs::path(path).parent_path(), logs());
    EXPECT_EQ(mode_of(home.path() / ".config" / "Quillmark"), 0700u);
    EXPECT_EQ(mode_of(logs()), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);

    std::string text = *files::read_all(path);
    // The report ends at its closing brace, without a final newline.
    EXPECT_NE(text.back(), '\n');
    auto report = json::parse(text);
    ASSERT_TRUE(report);
    // The stamp depends on the clock, so it is read back from the report and then used to check
    // the file name and the whole object.
    std::string stamp = (*report)["hangTimestamp"];
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("hang-" + stamp + "-"));
    EXPECT_EQ(*report,
              (json::Value{{"hangDurationSecs", 47}, {"hangTimestamp", stamp}, {"snapshots", json::Value::array()}}));
    // Comparing parsed values cannot show layout, so the raw text is searched for the two-space
    // indent and the key order.
    EXPECT_NE(text.find("{\n  \"hangDurationSecs\": 47,\n  \"hangTimestamp\": "), std::string::npos);

    // Same second, another report: a different id, nothing overwritten.
    auto again = watchdog::diagnostics::write_report(1, watchdog::now_secs());
    ASSERT_TRUE(again);
    EXPECT_NE(again->string(), path);
}

TEST_F(HangReport, SnapshotsAreWrittenWithSortedKeysAndFloatingDelays) {
    watchdog::DiagSnapshot s;
    s.timestamp = "t";
    s.active_view = "v";
    s.heap_mb = 3;
    // The delay is a whole number on purpose: it has to appear as 250.0 in the text, not as 250.
    s.last_js_stacks = {{7, 250.0, "at x"}};
    // write_report takes no snapshots as an argument; it finds this one through the list that
    // heartbeat fills. The expected text has it as the sole entry.
    watchdog::heartbeat(s);
    auto written = watchdog::diagnostics::write_report(5, watchdog::now_secs());
    ASSERT_TRUE(written) << written.error();
    std::string text = *files::read_all(*written);
    // Keys come out alphabetically whatever order the fields were set in, and fields left alone
    // above appear with their defaults: an empty string, 0, an empty list or false.
    EXPECT_NE(text.find("\"snapshots\": [\n    {\n      \"activeView\": \"v\",\n      \"heapMb\": 3,\n"
                        "      \"lastJsStacks\": [\n        {\n          \"delayMs\": 250.0,\n"
                        "          \"stack\": \"at x\",\n          \"time\": 7\n        }\n      ],\n"
                        "      \"lastLongtask\": \"\",\n      \"longTaskCount\": 0,\n      \"recentInvokes\": [],\n"
                        "      \"rssMb\": 0,\n      \"timestamp\": \"t\",\n      \"uiStuck\": false\n    }\n  ]\n}"),
              std::string::npos)
        << text;
}

TEST_F(HangReport, ALinkedFolderIsRefusedAndReportedAsNotSaved) {
    TempDir elsewhere;
    fs::create_directories(home.path() / ".config" / "Quillmark");
    // Only the last folder is a link; its parents are real, so the refusal comes from the logs
    // folder itself.
    fs::create_directory_symlink(elsewhere.path(), logs());

    testing::internal::CaptureStderr();
    std::string answer = watchdog::diagnostics::save_diagnostics({}, 3);
    std::string err = testing::internal::GetCapturedStderr();
    // The caller gets a general sentence, while the cause goes to standard error only.
    EXPECT_EQ(answer, "Diagnostics could not be saved.");
    EXPECT_EQ(err, "[diagnostics] Could not save private diagnostic files: Diagnostic directories must not be links\n");
    // Shows that the refusal comes before anything is written through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(HangReport, ARelativeConfigVariableFallsBackToTheHomeFolder) {
    // A relative path would depend on the current directory, so it is passed over as if the
    // variable were not set.
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    std::string path = watchdog::diagnostics::save_diagnostics({}, 1);
    EXPECT_EQ(fs::path(path).parent_path(), logs());
}

TEST_F(HangReport, PrunesOldReportsOnlyByTheirOwnAge) {
    setenv("QUILLMARK_RETENTION_DAYS", "7", 1);
    fs::create_directories(logs());
    // With 7 days kept, 8 days is too old and 6 is not. The 30-day-old notes.txt stays, since its
    // name is not that of a report.
    touch_aged(logs() / "hang-old.json", 8);
    touch_aged(logs() / "hang-recent.json", 6);
    touch_aged(logs() / "crash-old.txt", 8);
    touch_aged(logs() / "notes.txt", 30);
    fs::create_directory(logs() / "hang-folder");
    TempDir target;
    touch_aged(target.path() / "aged", 30);
    fs::create_symlink(target.path() / "aged", logs() / "hang-link");
    // Ages the link itself; AT_SYMLINK_NOFOLLOW keeps the call from reaching the target. Link and
    // target are then both 30 days old, so age alone would spare neither.
    struct timespec times[2] = {{std::time(nullptr) - 30 * 86400, 0}, {std::time(nullptr) - 30 * 86400, 0}};
    ::utimensat(AT_FDCWD, (logs() / "hang-link").c_str(), times, AT_SYMLINK_NOFOLLOW);

    // Pruning happens as part of writing a report; there is no separate call for it.
    ASSERT_TRUE(watchdog::diagnostics::write_report(2, watchdog::now_secs()));
    EXPECT_FALSE(fs::exists(logs() / "hang-old.json"));
    EXPECT_FALSE(fs::exists(logs() / "crash-old.txt"));
    EXPECT_TRUE(fs::exists(logs() / "hang-recent.json"));
    EXPECT_TRUE(fs::exists(logs() / "notes.txt"));
    EXPECT_TRUE(fs::is_directory(logs() / "hang-folder"));
    EXPECT_TRUE(fs::is_symlink(logs() / "hang-link"));
    EXPECT_TRUE(fs::exists(target.path() / "aged"));
}

TEST(HangReportRetention, ReadsTheDataPolicyVariable) {
    // Values that parse are held between 1 and 365, so 0 becomes 1 and 1000 becomes 365.
    // 4294967295 still fits in 32 unsigned bits and is capped, while 4294967296 does not fit and
    // gives the default of 7, like other text that does not parse. A leading plus is accepted, a
    // leading space is not.
    const std::pair<const char*, unsigned> rows[] = {
        {nullptr, 7},        {"0", 1},          {"+30", 30}, {"365", 365}, {"1000", 365},
        {"4294967295", 365}, {"4294967296", 7}, {" 30", 7},  {"-5", 7},    {"", 7},
        {"abc", 7},          {"3.5", 7},        {"+", 7},
    };
    for (const auto& [value, days] : rows) {
        // A null value stands for an unset variable, which is a different case from the empty
        // string in the table.
        if (value)
            setenv("QUILLMARK_RETENTION_DAYS", value, 1);
        else
            unsetenv("QUILLMARK_RETENTION_DAYS");
        EXPECT_EQ(watchdog::diagnostics::retention_days(), days) << (value ? value : "(unset)");
    }
}

TEST(UtcTime, CivilDatesIncludingLeapRules) {
    // Times before 1970 are held at the epoch. Two rows lie 59 days after 1 January: in 2000, a
    // leap year as a multiple of 400, that is 29 February, but in 2100 it is already 1 March.
    const std::pair<std::int64_t, const char*> rows[] = {
        {-5, "1970-01-01T00:00:00Z"},        {0, "1970-01-01T00:00:00Z"},          {1741320902, "2025-03-07T04:15:02Z"},
        {951782400, "2000-02-29T00:00:00Z"}, {4107542400, "2100-03-01T00:00:00Z"}, {1709164799, "2024-02-28T23:59:59Z"},
    };
    for (const auto& [secs, iso] : rows) EXPECT_EQ(utc_time::iso_stamp(secs), iso) << secs;
    EXPECT_EQ(utc_time::compact_stamp(1741320902), "2025-03-07-041502");
}

}  // namespace debug_hang_report_test
