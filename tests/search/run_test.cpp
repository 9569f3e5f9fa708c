// Search runs end to end through qm-dispatch: the command's checks, batches, the 5,000 cap, the one
// done batch, cancelling, filters and the index counts.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "dispatch_process.hpp"
#include "search/search.hpp"
#include "support/encoding.hpp"
#include "temp_dir.hpp"
#include "tree.hpp"

namespace search_run_test {

namespace fs = std::filesystem;
using nlohmann::json;
using search_test::write;
using testing_shell::DispatchProcess;

namespace {

// Drives searches through a dispatch process: a test fills a temporary tree, sends JSON commands
// and checks both the direct answer and the batch events that follow it. The answer carries only
// the batch id or an error, so hits have to be gathered from the events under that id. search_args
// builds the request, batches collects a run's events up to its done batch, and
// expect_one_final_done checks the shape of that sequence. The last test calls the cancel
// functions inside the test process instead, and so counts that process's own entries.
json search_args(const fs::path& root, const std::string& query, json extra = json::object()) {
    json args = {
        {"root", root.string()}, {"query", query}, {"caseSensitive", true}, {"wholeWord", false}, {"useRegex", false}};
    // Keys in extra replace the defaults above, so a test can pass {"useRegex", true} without
    // naming the other switches.
    args.update(extra);
    return args;
}

// Every batch of the run until its done batch, then a short look for anything after it.
std::vector<json> batches(DispatchProcess& p, const std::string& id) {
    std::vector<json> out;
    auto take = [&](const json& line) {
        if (line.value("event", "") == "search-results-batch" && line["payload"]["batchId"] == id)
            out.push_back(line["payload"]);
    };
    // Lines already held in seen come first, so batches that arrived before this call are kept, in
    // order. Clearing seen also drops the lines of other runs: collect one run before starting the
    // next.
    for (const auto& line : p.seen) take(line);
    p.seen.clear();
    // back() is read only once out has an element. If no line comes within 60 seconds the loop
    // gives up, and the result then lacks its done batch, which expect_one_final_done reports.
    while (out.empty() || !out.back()["done"].get<bool>()) {
        auto line = p.next(std::chrono::seconds(60));
        if (!line) break;
        take(*line);
    }
    while (auto line = p.next(std::chrono::milliseconds(300))) take(*line);
    return out;
}

std::size_t total_matches(const std::vector<json>& runs) {
    std::size_t n = 0;
    for (const auto& b : runs) n += b["matches"].size();
    return n;
}

// An ASSERT returns only from this helper, which is why it is void; the calling test goes on
// afterwards.
void expect_one_final_done(const std::vector<json>& runs) {
    ASSERT_FALSE(runs.empty());
    std::size_t done = 0;
    for (const auto& b : runs) done += b["done"].get<bool>() ? 1 : 0;
    EXPECT_EQ(done, 1u);
    EXPECT_TRUE(runs.back()["done"].get<bool>());
    EXPECT_TRUE(runs.back()["matches"].empty());
    // Batches before the last must hold 1 to 349 hits, so an empty batch is allowed only as the
    // done batch. Writing i + 1 < size skips the loop for a run that has nothing but its done
    // batch.
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
        EXPECT_GE(runs[i]["matches"].size(), 1u);
        EXPECT_LE(runs[i]["matches"].size(), 349u);
    }
}

TEST(SearchRun, ChecksInOrder) {
    testing_shell::TempDir tmp;
    write(tmp.path() / "a.txt", "x");
    std::string file = (tmp.path() / "a.txt").string();
    DispatchProcess p;
    auto ask = [&](int id, json args) {
        p.send({{"id", id}, {"cmd", "fs_search_files"}, {"args", args}});
        return *p.answer(id);
    };
    EXPECT_EQ(ask(1, search_args(tmp.path(), ""))["err"], "Empty query");
    EXPECT_EQ(ask(2, search_args(file, "x"))["err"], "Not a directory: " + file);
    // The pattern list is split at commas before the globs are parsed, so "*.{ts,tsx}" is reported
    // as the broken glob "*.{ts". The root does not exist here either, which shows that the
    // pattern error wins over the folder error.
    auto bad_include = ask(3, search_args("/nonexistent", "x", {{"includePattern", "*.{ts,tsx}"}}));
    EXPECT_TRUE(bad_include["err"].get<std::string>().starts_with("Invalid pattern \"*.{ts\": ")) << bad_include;
    // Again the root is missing and the expression's error wins. Offset 1 is the position just
    // after the single "(".
    EXPECT_EQ(ask(4, search_args("/nonexistent", "(", {{"useRegex", true}}))["err"],
              "missing closing parenthesis at offset 1");
    // A single space is not an empty query: the run is accepted, answers with the id it was given
    // and still ends with a done batch.
    auto blank = ask(5, search_args(tmp.path(), " ", {{"batchId", "blank"}}));
    EXPECT_EQ(blank["ok"], "blank");
    expect_one_final_done(batches(p, "blank"));
}

TEST(SearchRun, BatchesOfARunEndWithOneDoneBatch) {
    testing_shell::TempDir tmp;
    write(tmp.path() / "one.txt", "hit\nhit hit\n");
    write(tmp.path() / "none.txt", "nothing\n");
    testing_shell::TempDir empty;
    // The content is plain text that contains the query, so it is the file's name that keeps it
    // out of the search.
    write(empty.path() / "img.png", "hit");

    DispatchProcess p;
    p.send({{"id", 1}, {"cmd", "fs_search_files"}, {"args", search_args(tmp.path(), "hit", {{"batchId", "b1"}})}});
    EXPECT_EQ((*p.answer(1))["ok"], "b1");
    auto run = batches(p, "b1");
    ASSERT_EQ(run.size(), 2u);
    EXPECT_EQ(run[0]["matches"].size(), 3u);
    // line and col count from 1, while matchStart and matchEnd are offsets from 0 into lineText
    // with the end excluded: "hit" is 0 to 3. Only one file has hits, so the first match is the
    // same in every run.
    EXPECT_EQ(run[0]["matches"][0], (json{{"path", (tmp.path() / "one.txt").string()},
                                          {"line", 1},
                                          {"col", 1},
                                          {"lineText", "hit"},
                                          {"matchStart", 0},
                                          {"matchEnd", 3},
                                          {"contextBefore", json::array()},
                                          {"contextAfter", json::array()}}));
    expect_one_final_done(run);

    // Without a batchId the command makes up a UUID, and the answer is where the caller learns it.
    p.send({{"id", 2}, {"cmd", "fs_search_files"}, {"args", search_args(empty.path(), "hit")}});
    auto answer = *p.answer(2);
    std::string id = answer["ok"];
    EXPECT_TRUE(uuid::is_valid(id));
    auto none = batches(p, id);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0], (json{{"batchId", id}, {"matches", json::array()}, {"done", true}}));
}

TEST(SearchRun, StopsAtFiveThousandHits) {
    testing_shell::TempDir tmp;
    std::string body;
    for (int i = 0; i < 100; ++i) body += "needle\n";
    // 60 files of 100 hits make 6,000, enough to pass the cap of 5,000 by 1,000.
    for (int f = 0; f < 60; ++f) write(tmp.path() / ("f" + std::to_string(f) + ".txt"), body);
    DispatchProcess p;
    p.send({{"id", 1}, {"cmd", "fs_search_files"}, {"args", search_args(tmp.path(), "needle", {{"batchId", "cap"}})}});
    ASSERT_TRUE(p.answer(1));
    auto run = batches(p, "cap");
    EXPECT_EQ(total_matches(run), 5000u);
    expect_one_final_done(run);
}

TEST(SearchRun, CancelBeforeAndDuringARun) {
    testing_shell::TempDir tmp;
    std::string body;
    for (int i = 0; i < 20; ++i) body += "needle\n";
    // 2,000 files with 20 hits each hold 40,000, so an uncancelled run would reach the cap.
    for (int f = 0; f < 2000; ++f) write(tmp.path() / ("d" + std::to_string(f % 20)) / ("f" + std::to_string(f)), body);
    DispatchProcess p;
    // No run has this id yet. The cancel is still answered with null and is remembered, so the run
    // started next under "early" sends nothing but its done batch.
    p.send({{"id", 1}, {"cmd", "fs_search_cancel"}, {"args", {{"batchId", "early"}}}});
    EXPECT_EQ((*p.answer(1))["ok"], nullptr);
    p.send(
        {{"id", 2}, {"cmd", "fs_search_files"}, {"args", search_args(tmp.path(), "needle", {{"batchId", "early"}})}});
    ASSERT_TRUE(p.answer(2));
    auto early = batches(p, "early");
    ASSERT_EQ(early.size(), 1u);
    EXPECT_TRUE(early[0]["done"].get<bool>());

    p.send({{"id", 3}, {"cmd", "fs_search_files"}, {"args", search_args(tmp.path(), "needle", {{"batchId", "late"}})}});
    // Sent without waiting for answer 3, so that the cancel arrives as early in the run as
    // possible.
    p.send({{"id", 4}, {"cmd", "fs_search_cancel"}, {"args", {{"batchId", "late"}}}});
    ASSERT_TRUE(p.answer(3));
    auto late = batches(p, "late");
    expect_one_final_done(late);
    // Fewer than 5,000 hits shows that the cancel, not the cap, ended the run.
    EXPECT_LT(total_matches(late), 5000u);
}

// CPU time the process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The second field is the command name in parentheses, which may itself contain spaces or a
    // ")". Splitting starts two characters after the last ")", at field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    // Skips fields 3 to 13; fields 14 and 15 are the user and system time.
    for (int i = 3; i < 14; ++i) fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

// A cancelled run stops its workers too, in the middle of an expression whose work on these lines
// would take hours: once its done batch is out, the process goes quiet.
TEST(SearchRun, CancelStopsTheWorkersNotOnlyTheBatches) {
    testing_shell::TempDir tmp;
    std::string body;
    // The "!" after 20,000 letters keeps "$" from matching, so the engine tries every split of the
    // letters in vain.
    for (int i = 0; i < 20; ++i) body.append(20'000, 'a').append("!\n");
    for (int f = 0; f < 16; ++f) write(tmp.path() / ("f" + std::to_string(f)), body);
    DispatchProcess p;
    p.send({{"id", 1},
            {"cmd", "fs_search_files"},
            {"args", search_args(tmp.path(), "(\\w+)\\1+$", {{"useRegex", true}, {"batchId", "heavy"}})}});
    ASSERT_TRUE(p.answer(1));
    // Gives the workers time to get into the expression; a cancel sent at once might only show
    // that they never started.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    p.send({{"id", 2}, {"cmd", "fs_search_cancel"}, {"args", {{"batchId", "heavy"}}}});
    expect_one_final_done(batches(p, "heavy"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long before = cpu_ticks(p.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // At 100 ticks a second the limit is 20 ticks within the one-second wait. A single worker
    // still matching would use about 100.
    EXPECT_LT(cpu_ticks(p.pid()) - before, ::sysconf(_SC_CLK_TCK) / 5) << "still searching after the cancel";
}

TEST(SearchRun, IncludeAndExcludeFilters) {
    testing_shell::TempDir tmp;
    for (const char* f : {"src/a.ts", "src/gen/b.ts", "lib/c.ts"}) write(tmp.path() / f, "needle\n");
    DispatchProcess p;
    p.send({{"id", 1},
            {"cmd", "fs_search_files"},
            {"args", search_args(tmp.path(), "needle",
                                 {{"batchId", "f"}, {"includePattern", "src"}, {"excludePattern", "src/gen"}})}});
    ASSERT_TRUE(p.answer(1));
    // A set, because the order in which files are reported does not matter here.
    std::set<std::string> paths;
    for (const auto& b : batches(p, "f"))
        for (const auto& m : b["matches"]) paths.insert(m["path"]);
    // "src" takes in everything below that folder, and the exclude pattern wins over it:
    // src/gen/b.ts drops out although it is included, lib/c.ts because it is not.
    EXPECT_EQ(paths, (std::set<std::string>{(tmp.path() / "src/a.ts").string()}));
}

TEST(SearchRun, IndexCountsThroughTheCommand) {
    testing_shell::TempDir tmp;
    fs::path r = tmp.path();
    fs::create_directories(r / ".git");
    write(r / ".gitignore", "ignored/\n*.log\n");
    // Of these, .gitignore drops x.log and ignored/c.ts. The hidden folder, node_modules, dist and
    // the image are left out without any rule in it, while the hidden file .env counts.
    for (const char* f : {"a.ts", "b.md", ".env", "x.log", "ignored/c.ts", ".hidden/d.ts", "node_modules/e.js",
                          "dist/f.js", "logo.png", "data.bin"})
        write(r / f, "x");
    auto lines = testing_shell::run_dispatch({
        {{"id", 1}, {"cmd", "fs_refresh_search_index"}, {"args", {{"root", r.string()}}}},
        {{"id", 2}, {"cmd", "fs_refresh_search_index"}, {"args", {{"root", (r / "a.ts").string()}}}},
    });
    // Keyed by id, so the check does not depend on the order of the answers.
    std::map<int, json> answers;
    for (const auto& l : lines) answers[l["id"].get<int>()] = l;
    EXPECT_EQ(answers[1]["ok"], 5);  // a.ts, b.md, .env, .gitignore, data.bin
    EXPECT_EQ(answers[2]["err"], "Not a directory: " + (r / "a.ts").string());
}

TEST(SearchCancel, PrunesSetFlagsAboveSixtyFour) {
    // The 65th call finds 64 entries, which is not above the limit, so all 65 stay. The next call
    // finds 65, removes those whose flag is set, here all of them, and adds its own, leaving 1.
    // The counts hold only if nothing else in this process has left entries behind.
    for (int i = 0; i < 65; ++i) search::fs_search_cancel("ended-" + std::to_string(i));
    EXPECT_EQ(search::cancel_entries(), 65u);
    search::fs_search_cancel("next");
    EXPECT_EQ(search::cancel_entries(), 1u);
}

}  // namespace

}  // namespace search_run_test
