// One file's hits: the expression built from the search form, snippets, UTF-16 offsets, context,
// line ends, the per-file cap, and which files are read as text at all.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "search/scan.hpp"
#include "temp_dir.hpp"
#include "tree.hpp"

namespace search_scan_test {

namespace {

using search_scan::SearchMatch;

std::vector<SearchMatch> hits(const std::string& query, std::string_view text, bool case_sensitive = true,
                              bool whole_word = false, bool use_regex = false, std::size_t context = 0) {
    auto regex = search_scan::build_regex(query, case_sensitive, whole_word, use_regex);
    EXPECT_TRUE(regex) << (regex ? "" : regex.error());
    std::atomic<bool> cancel{false};
    return search_scan::scan_file("/r/f.txt", text, **regex, cancel, context);
}

TEST(BuildRegex, QuerySwitches) {
    struct Row {
        const char* query;
        bool case_sensitive, whole_word, use_regex;
        const char* text;
        std::size_t count;
    };
    const Row rows[] = {
        {"a.b", true, false, false, "a.b axb", 1},
        {"a.b", true, false, true, "a.b axb", 2},
        {"log", true, true, false, "log(x) login catalog", 1},
        {"Readme", false, false, false, "README", 1},
        {"Readme", true, false, false, "README", 0},
        {"(", true, false, false, "f(x)", 1},
        {"straße", false, false, false, "STRASSE Straße", 1},  // simple case folding: ß is not ss
        {"émile", false, true, false, "Émile xémile", 1},      // Unicode word boundaries
        {"\\d+", true, false, true, "x ٣٤ 12", 2},             // Unicode digits
        {"\\w+", true, true, true, "naïve café", 2},
        {"a|b", true, true, true, "ab a b", 2},        // alternatives stay inside the boundaries
        {"x$", true, false, true, "ax\r\nbx\r\n", 2},  // "$" before "\r\n"
        {"a.b", true, false, true, "a\rb", 0},         // "." matches no line end
        {" ", true, false, false, "a b", 1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(hits(r.query, r.text, r.case_sensitive, r.whole_word, r.use_regex).size(), r.count)
            << r.query << " in " << r.text;
}

TEST(BuildRegex, ParseErrorsComeFromTheEngine) {
    auto bad = search_scan::build_regex("(", true, false, true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "missing closing parenthesis at offset 1");
}

TEST(BuildRegex, RunawayExpressionsStopAtTheMatchLimit) {
    std::string text(40, 'a');
    text += "!";
    auto regex = search_scan::build_regex("(a+)+$", true, false, true);
    ASSERT_TRUE(regex);
    std::atomic<bool> cancel{false};
    EXPECT_TRUE(search_scan::scan_file("/f", text, **regex, cancel, 0).empty());
}

// The engine's match limit counts afresh at every start position: on a line of 50,000 letters
// this expression's work grows with the cube of the length (hours). The line's budget ends it.
TEST(BuildRegex, EveryLineIsBoundedWhateverTheExpression) {
    std::string line = std::string(50'000, 'a') + "!";
    std::atomic<bool> cancel{false};
    struct Case {
        const char* query;
        std::string line;
    } cases[] = {
        {"(\\w+)\\1+$", line},
        // Under the match limit at each start position, cubic over all of them.
        {"\\w*\\w*\\w*!\\d", std::string(3'000, 'a') + "!x"},
    };
    for (const auto& c : cases) {
        auto regex = search_scan::build_regex(c.query, true, false, true);
        ASSERT_TRUE(regex) << c.query;
        auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(search_scan::scan_file("/f", c.line + "\nab ab\n", **regex, cancel, 0).empty()) << c.query;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << c.query;
    }
    // A line over budget counts as not matching; the lines around it are searched as usual.
    auto regex = search_scan::build_regex("(\\w+)\\1+$", true, false, true);
    auto found = search_scan::scan_file("/f", "abab\n" + line + "\nxyxy\n", **regex, cancel, 0);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].line, 1u);
    EXPECT_EQ(found[1].line, 3u);
}

// Cancelling stops a scan in the middle of a line's work, not only between lines.
TEST(ScanFile, CancelStopsALongSearchAtOnce) {
    std::string text;
    for (int i = 0; i < 50; ++i) text.append(20'000, 'a').append("!\n");
    auto regex = search_scan::build_regex("(\\w+)\\1+$", true, false, true);
    ASSERT_TRUE(regex);
    std::atomic<bool> cancel{false};
    auto scan = std::async(std::launch::async, [&] { return search_scan::scan_file("/f", text, **regex, cancel, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel = true;
    ASSERT_EQ(scan.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(scan.get().empty());
}

TEST(ScanFile, SnippetsAndOffsets) {
    std::string ten(10, '-');
    ten += 'x';
    auto near = hits("x", ten);
    ASSERT_EQ(near.size(), 1u);
    EXPECT_EQ(near[0].col, 11u);
    EXPECT_EQ(near[0].lineText, ten);
    EXPECT_EQ(near[0].matchStart, 10u);

    std::string hundred(100, '-');
    hundred += 'x';
    auto far = hits("x", hundred);
    std::string expected = "\u2026";
    expected.append(48, '-').append("x");
    EXPECT_EQ(far[0].lineText, expected);
    EXPECT_EQ(far[0].matchStart, 49u);
    EXPECT_EQ(far[0].matchEnd, 50u);

    std::string run(500, 'a');
    run.append(400, 'b');
    auto long_hit = hits("a+", run, true, false, true);
    EXPECT_EQ(long_hit[0].matchEnd - long_hit[0].matchStart, 300u);
    EXPECT_EQ(long_hit[0].lineText.size(), 500u);  // 300 highlighted + 200 after the cut

    auto euro = hits("x",
                     "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
                     "x");
    EXPECT_EQ(euro[0].col, 10u);
    EXPECT_EQ(euro[0].matchStart, 3u);
    EXPECT_EQ(euro[0].matchEnd, 4u);

    auto emoji = hits("\xF0\x9F\x98\x80+", "a\xF0\x9F\x98\x80\xF0\x9F\x98\x80", true, false, true);
    EXPECT_EQ(emoji[0].matchStart, 1u);
    EXPECT_EQ(emoji[0].matchEnd, 5u);

    // A cut that would split a character moves to its end; the lead-in starts on a boundary.
    std::string multi;
    for (int i = 0; i < 40; ++i) multi += "\xC3\xA9";  // 80 bytes of é
    auto cut = hits("z", multi + "z");
    EXPECT_TRUE(cut[0].lineText.starts_with("\u2026\xC3\xA9"));
    EXPECT_EQ(cut[0].matchStart, 1u + 24u);
}

TEST(ScanFile, LinesContextAndCap) {
    auto crlf = hits("b", "a\r\nb\r\nc\r\n", true, false, false, 2);
    ASSERT_EQ(crlf.size(), 1u);
    EXPECT_EQ(crlf[0].line, 2u);
    EXPECT_EQ(crlf[0].lineText, "b");
    EXPECT_EQ(crlf[0].contextBefore, (std::vector<std::string>{"a"}));
    EXPECT_EQ(crlf[0].contextAfter, (std::vector<std::string>{"c"}));

    auto first = hits("l1", "l1\nl2\nl3\nl4", true, false, false, 2);
    EXPECT_TRUE(first[0].contextBefore.empty());
    EXPECT_EQ(first[0].contextAfter, (std::vector<std::string>{"l2", "l3"}));

    auto lone_cr = hits("b", "a\rb\n");
    EXPECT_EQ(lone_cr[0].line, 1u);
    EXPECT_EQ(lone_cr[0].lineText, "a\rb");

    std::string many;
    for (int i = 0; i < 150; ++i) many += "hit " + std::to_string(i) + "\n";
    auto capped = hits("hit", many);
    ASSERT_EQ(capped.size(), 100u);
    EXPECT_EQ(capped.back().line, 100u);

    EXPECT_TRUE(hits("a\nb", "a\nb", true, false, true).empty());  // hits never span lines
    // Assertions at a line's ends see the line alone, once the whole text has a hit at all.
    EXPECT_EQ(hits("(?<![\\s\\S])foo", "foo\nbar\nfoo", true, false, true).size(), 2u);
    EXPECT_EQ(hits("\\Afoo", "foo\nfoo", true, false, true).size(), 2u);
    EXPECT_TRUE(hits("\\Afoo", "bar\nfoo", true, false, true).empty());
    EXPECT_EQ(hits("q", "x\n\nq\n")[0].line, 3u);
}

TEST(ScanFile, EmptyHitsAndCancel) {
    // An empty hit right after the previous hit is not reported.
    auto stars = hits("a*", "baac", true, false, true);
    std::vector<std::uint64_t> cols;
    for (const auto& m : stars) cols.push_back(m.col);
    EXPECT_EQ(cols, (std::vector<std::uint64_t>{1, 2, 5}));

    auto regex = search_scan::build_regex("x", true, false, false);
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(search_scan::scan_file("/f", "x", **regex, cancel, 0).empty());
}

TEST(ReadText, OnlyUtf8TextWithinTheLimit) {
    testing_shell::TempDir tmp;
    auto file = [&](const char* name, std::string bytes) {
        search_test::write(tmp.path() / name, bytes);
        return (tmp.path() / name).string();
    };
    std::string zero_at_8191(8191, 'a');
    zero_at_8191 += '\0';
    std::string zero_at_8192(8192, 'a');
    zero_at_8192 += '\0';
    EXPECT_FALSE(search_scan::read_text(file("z1", zero_at_8191), 1 << 21));
    EXPECT_EQ(search_scan::read_text(file("z2", zero_at_8192), 1 << 21), zero_at_8192);
    EXPECT_FALSE(search_scan::read_text(file("latin1", "caf\xE9"), 1 << 21));
    EXPECT_FALSE(search_scan::read_text(file("big", "12345"), 4));
    EXPECT_EQ(search_scan::read_text(file("bom", "\xEF\xBB\xBFx"), 1 << 21), "\xEF\xBB\xBFx");
    EXPECT_FALSE(search_scan::read_text((tmp.path() / "missing").string(), 10));
}

}  // namespace

// Skipping lines without the expression's inner literal changes no hit: every query's hits over a
// real tree (this source tree and system headers) equal those of the same expression matched on
// every line.
TEST(ScanFile, InnerLiteralSkipsNoHit) {
    struct Query {
        const char* text;
        bool whole_word;
    } queries[] = {
        {R"([A-Z][a-z]+Error\b)", false},
        {R"(mutex_\w+lock\()", false},
        {R"(struct\s+\w+_t\b)", false},
        {R"(#include <(sys|linux)/\w+)", false},
        {R"(Error\w*)", true},

        {R"(\w+_t\s*\*)", false},
        {R"(std::\w+<)", false},
    };
    std::vector<std::filesystem::path> files;
    for (const char* root : {QUILLMARK_SOURCE_DIR "/src", "/usr/include/linux", "/usr/include/c++"}) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator() && files.size() < 4000; it.increment(ec))
            if (it->is_regular_file()) files.push_back(it->path());
    }
    ASSERT_GT(files.size(), 100u);
    std::atomic<bool> cancel{false};
    for (const auto& q : queries) {
        auto filtered = search_scan::build_regex(q.text, true, q.whole_word, true);
        ASSERT_TRUE(filtered) << q.text;
        ASSERT_FALSE((*filtered)->required_literal().empty()) << q.text;
        std::string pattern = q.whole_word ? "\\b(?:" + std::string(q.text) + ")\\b" : q.text;
        auto engine = regex::compile(pattern, {.multiline = true, .never_backslash_c = true});
        search_scan::Regex every_line(std::get<regex::Regex>(std::move(engine)), "", (*filtered)->lines_follow_text());
        std::size_t total = 0;
        for (const auto& file : files) {
            auto text = search_scan::read_text(file, 4 << 20);
            if (!text) continue;
            auto a = search_scan::scan_file(file, *text, **filtered, cancel, 1);
            auto b = search_scan::scan_file(file, *text, every_line, cancel, 1);
            ASSERT_EQ(nlohmann::ordered_json(a), nlohmann::ordered_json(b)) << q.text << " in " << file;
            total += a.size();
        }
        EXPECT_GT(total, 0u) << q.text;
    }
}

}  // namespace search_scan_test
