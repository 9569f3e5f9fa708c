// The task records: definition checks at their limits, the reading rules (repeated keys, integer
// range, unknown keys, trailing text, messages without excerpts) and the pretty writing form.

#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "scheduled_tasks/task.hpp"

namespace scheduled_tasks_task_test {

using namespace scheduled_tasks::task;
using nlohmann::ordered_json;

namespace {

// A definition that passes each rule as it stands, so a case can edit one field and blame the
// outcome on that edit. The interval is left unset, so a test that dereferences interval_minutes
// must set it first.
TaskInput valid_input() {
    TaskInput in;
    in.id = "t1";
    in.title = "Review";
    in.prompt = "Review the changes.";
    in.project_id = "p1";
    in.project_name = "Project";
    in.root_path = "/work/p";
    in.agent = "codex";
    in.next_at = 1'700'000'000;
    return in;
}

// One stored record that reads back without error, under the JSON key names the file uses. It has
// no "changes" key, and its interval and last run are null, so it also stands for the sparsest
// values a record may hold. Tests change or erase one key at a time.
ordered_json stored(std::string id = "t1") {
    return {{"id", id},           {"title", "Review"},  {"prompt", "Go"},
            {"projectId", "p1"},  {"projectName", ""},  {"rootPath", "/w"},
            {"agent", "gemini"},  {"nextAt", 5},        {"intervalMinutes", nullptr},
            {"enabled", true},    {"requested", false}, {"status", "scheduled"},
            {"lastRun", nullptr}, {"output", ""}};
}

}  // namespace

TEST(TaskDefinition, FirstFailingRuleWins) {
    const std::string TITLE_MSG = "A title (up to 200 bytes) and instructions (up to 20,000 bytes) are required.";
    const std::string PROJECT_MSG = "Choose a project.";
    const std::string AGENT_MSG = "Choose a supported agent.";
    const std::string INTERVAL_MSG = "The interval must be between 1 and 525,600 minutes.";
    const std::string TIME_MSG = "Invalid scheduled time or project folder.";
    std::string three_byte_67;
    // Each round adds one three-byte character, so 67 rounds give 67 characters but 201 bytes. A
    // limit counted in characters would accept this title; the byte limit of 200 refuses it.
    for (int i = 0; i < 67; ++i) three_byte_67 += "\xe2\x82\xac";  // 201 bytes
    struct Case {
        const char* name;
        // A plain function pointer, which only lambdas without captures convert to. The long title
        // is therefore handed in as the second argument instead of being captured.
        void (*edit)(TaskInput&, const std::string&);
        std::string expected;
    };
    // The limits are tested on both sides: 200 bytes pass and 201 fail, 525,600 minutes pass and
    // 525,601 fail, second 253,402,300,799 passes and the next one fails. An empty project name is
    // allowed while an empty project id is not, and a time in the past is no error.
    const Case cases[] = {
        {"valid", [](TaskInput&, const std::string&) {}, ""},
        {"title of 200 bytes", [](TaskInput& in, const std::string&) { in.title = std::string(200, 'a'); }, ""},
        {"title of 201 bytes in 67 characters", [](TaskInput& in, const std::string& t) { in.title = t; }, TITLE_MSG},
        {"empty title", [](TaskInput& in, const std::string&) { in.title.clear(); }, TITLE_MSG},
        {"prompt of 20,001 bytes", [](TaskInput& in, const std::string&) { in.prompt = std::string(20'001, 'a'); },
         TITLE_MSG},
        {"empty project name", [](TaskInput& in, const std::string&) { in.project_name.clear(); }, ""},
        {"empty project id", [](TaskInput& in, const std::string&) { in.project_id.clear(); }, PROJECT_MSG},
        {"project name of 201 bytes",
         [](TaskInput& in, const std::string&) { in.project_name = std::string(201, 'a'); }, PROJECT_MSG},
        {"agent with a capital", [](TaskInput& in, const std::string&) { in.agent = "Codex"; }, AGENT_MSG},
        {"interval 0", [](TaskInput& in, const std::string&) { in.interval_minutes = 0; }, INTERVAL_MSG},
        {"interval 1", [](TaskInput& in, const std::string&) { in.interval_minutes = 1; }, ""},
        {"interval 525,600", [](TaskInput& in, const std::string&) { in.interval_minutes = 525'600; }, ""},
        {"interval 525,601", [](TaskInput& in, const std::string&) { in.interval_minutes = 525'601; }, INTERVAL_MSG},
        {"last second of 9999", [](TaskInput& in, const std::string&) { in.next_at = 253'402'300'799; }, ""},
        {"year 10000", [](TaskInput& in, const std::string&) { in.next_at = 253'402'300'800; }, TIME_MSG},
        {"relative folder", [](TaskInput& in, const std::string&) { in.root_path = "work/p"; }, TIME_MSG},
        {"past time", [](TaskInput& in, const std::string&) { in.next_at = 0; }, ""},
        {"bad agent before bad interval",
         [](TaskInput& in, const std::string&) {
             // Two rules are broken at once. The agent message has to come back, which fixes the
             // order of the checks: agent first, then interval.
             in.agent = "x";
             in.interval_minutes = 0;
         },
         AGENT_MSG},
    };
    for (const auto& c : cases) {
        // A new input for each case keeps one edit from leaking into the next.
        TaskInput in = valid_input();
        c.edit(in, three_byte_67);
        // No value means the definition was accepted, which value_or turns into the empty string
        // the table uses for that outcome.
        EXPECT_EQ(in.validate_definition().value_or(""), c.expected) << c.name;
    }
}

TEST(TaskReading, RefusesWhatBreaksTheRulesWithoutQuotingTheFile) {
    struct Case {
        const char* name;
        std::string text;
        // Compared as a prefix, so a case may leave out what follows, such as the position in the
        // text.
        std::string message_start;  // empty: accepted
    };
    // read_tasks expects an array at the top, so the single record is wrapped in one before it is
    // dumped.
    auto one = [](const ordered_json& task) { return ordered_json::array({task}).dump(2); };
    // Works on a fresh copy of the stored record. A key it already has is replaced; a new one such
    // as "later" or "changes" is appended.
    auto with = [&](const char* key, ordered_json value) {
        auto t = stored();
        t[key] = std::move(value);
        return one(t);
    };
    auto without = [&](const char* key) {
        auto t = stored();
        t.erase(key);
        return one(t);
    };
    // Positions count from 1 and point at the last character read. In "[1]" the number only ends
    // once the "]" is seen, hence column 3, and the repeated "title" is reported at its closing
    // quote, column 9 of the second line. Doubling 18446744073709551615.0 gives a double, which is
    // dumped with an exponent and so refused as floating point, while the exact 64-bit maximum is
    // accepted. Null is fine for the interval but not for the title.
    const Case cases[] = {
        {"empty text", "",
         "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input"},
        {"whitespace only", "  \n ",
         "parse error at line 2, column 2: syntax error while parsing value - unexpected end of input"},
        {"empty array", "[]", ""},
        {"trailing whitespace", "[] \n\t", ""},
        {"trailing text", "[] secret",
         "parse error at line 1, column 4: syntax error while parsing value - invalid literal"},
        {"object at the top", "{}", "invalid type: map, expected a sequence at line 1 column 1"},
        {"number in the array", "[1]", "invalid type: integer, expected struct Task at line 1 column 3"},
        {"repeated key", "[{\"title\": \"a\",\n  \"title\": \"b\"}]", "duplicate field at line 2 column 9"},
        {"negative integer", with("nextAt", -1), "invalid value: negative integer, expected u64"},
        {"integer beyond 64 bits", with("nextAt", 18446744073709551615.0 * 2),
         "invalid type: floating point, expected u64"},
        {"integer as text", with("lastRun", "5"), "invalid type: string, expected u64"},
        {"largest 64-bit integer", with("lastRun", 18446744073709551615ull), ""},
        {"null title", with("title", nullptr), "invalid type: null, expected a string"},
        {"missing title", without("title"), "missing field `title`"},
        {"missing output", without("output"), "missing field `output`"},
        {"absent optional keys", without("intervalMinutes"), ""},
        {"unknown keys of any shape", with("later", {{"x", {1, 2}}, {"y", nullptr}}), ""},
        {"changes not a list", with("changes", "a"), "invalid type: string, expected a sequence"},
        {"changes holding a number", with("changes", {1}), "invalid type: integer, expected a string"},
    };
    for (const auto& c : cases) {
        auto read = read_tasks(c.text);
        if (c.message_start.empty()) {
            EXPECT_TRUE(read) << c.name << ": " << (read ? "" : read.error());
            continue;
        }
        // Stops here if the text was accepted, since error() may only be asked of a failed result.
        ASSERT_FALSE(read) << c.name;
        EXPECT_TRUE(read.error().starts_with(c.message_start)) << c.name << ": " << read.error();
        EXPECT_EQ(read.error().find("secret"), std::string::npos) << c.name;
        // The JSON library ends its own parse errors with a "last read" part that quotes the
        // input. That part must not reach the message, because task texts can be private.
        EXPECT_EQ(read.error().find("last read"), std::string::npos) << c.name;
    }
    // A repeated key in a nested object of an unknown member is refused too.
    auto nested = read_tasks(R"([{"extra": {"a": 1, "a": 2}}])");
    ASSERT_FALSE(nested);
    // The prefix ends before the column number, so the rule and the line are fixed here but not
    // the exact column.
    EXPECT_TRUE(nested.error().starts_with("duplicate field at line 1 column ")) << nested.error();
}

TEST(TaskWriting, PrettyFormInKeyOrderAndReadsBack) {
    // With no tasks the output is the two brackets alone, with no line break between or after
    // them.
    EXPECT_EQ(write_tasks({}).value(), "[]");

    Task t;
    t.input = valid_input();
    t.input.title = "quote \" slash \\ tab \t bell \x07 é \b\f\r\x0b\x1f";
    t.input.interval_minutes = 60;
    t.status = "succeeded";
    t.last_run = 7;
    t.output = "line\nnext";
    t.changes = std::vector<std::string>{"a.txt", "b/c.txt"};
    // The three records differ in id and in their changes: a filled list, an empty list and no
    // list. The last two must stay distinct in the text, as "[]" and as a missing key.
    Task bare = t;
    bare.input.id = "t2";
    bare.changes = std::vector<std::string>{};
    Task none = t;
    none.input.id = std::nullopt;
    none.changes = std::nullopt;
    auto text = write_tasks({t, bare, none}).value();

    // The same layout nlohmann's two-space form gives, keys in the record's order.
    auto expected = ordered_json::array();
    for (const Task* task : {&t, &bare, &none}) {
        // An unset id is still written, as null, whereas an unset list of changes loses its key
        // altogether. The interval and last run are dereferenced without a check because t had
        // both set before it was copied.
        ordered_json j = {{"id", task->input.id ? ordered_json(*task->input.id) : ordered_json(nullptr)},
                          {"title", task->input.title},
                          {"prompt", task->input.prompt},
                          {"projectId", task->input.project_id},
                          {"projectName", task->input.project_name},
                          {"rootPath", task->input.root_path},
                          {"agent", task->input.agent},
                          {"nextAt", task->input.next_at},
                          {"intervalMinutes", *task->input.interval_minutes},
                          {"enabled", task->enabled},
                          {"requested", task->requested},
                          {"status", task->status},
                          {"lastRun", *task->last_run},
                          {"output", task->output}};
        // Appended after the other keys, so "changes" comes last in the record when it is present.
        if (task->changes) j["changes"] = *task->changes;
        expected.push_back(j);
    }
    // Compares bytes, so indentation, escapes and key order all count. The order can only match
    // because ordered_json keeps keys as inserted; plain nlohmann::json would sort them.
    EXPECT_EQ(text, expected.dump(2));

    auto back = read_tasks(text);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 3u);
    EXPECT_EQ((*back)[0].input.title, t.input.title);
    EXPECT_EQ((*back)[0].changes, t.changes);
    // An empty list has to come back as an empty list and not as an unset one.
    EXPECT_EQ((*back)[1].changes, std::vector<std::string>{});
    EXPECT_FALSE((*back)[2].changes);
    EXPECT_FALSE((*back)[2].input.id);

    Task broken = t;
    // The byte 0xff cannot occur in UTF-8, so writing must return an error for it instead of text.
    broken.output = "\xff";
    EXPECT_FALSE(write_tasks({broken}));
}

// The escaper takes sixteen bytes at a time and checks UTF-8 only when a block holds a byte above
// ASCII: every byte that needs an escape, and every byte above ASCII, at every place in and around a
// block, must come out as nlohmann writes it, or be refused when it is not UTF-8.
TEST(TaskWriting, EscapesAndChecksAtEveryPlaceOfABlock) {
    // One character of each UTF-8 length from two to four bytes, the two printable characters that
    // need a backslash, and 0x7f, which is a control character but is written unescaped.
    std::vector<std::string> specials = {"\"", "\\", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    // Built with a length so that the zero byte is kept; from a C string it would give an empty
    // text.
    for (char c = 0; c < 0x20; ++c) specials.emplace_back(1, c);
    // A byte that UTF-8 does not use, a lead byte without its continuation, an encoded surrogate
    // (U+D800) and an overlong form of "/". The last two have the right bit pattern, so a check of
    // lead and continuation bytes alone would let them through.
    const std::vector<std::string> broken = {"\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf"};
    // Forty bytes make two full blocks of sixteen and a rest of eight, counted from the start of
    // the text. A three-byte character at 14 covers bytes 14 to 16 and so crosses the first block
    // edge; at 39 the lone lead byte ends the text.
    for (std::size_t at = 0; at < 40; ++at) {
        Task t;
        t.input = valid_input();
        for (const auto& special : specials) {
            t.output = std::string(40, 'x');
            t.output.replace(at, 1, special);
            auto text = write_tasks({t}).value();
            ASSERT_EQ(nlohmann::json::parse(text)[0]["output"], t.output) << int(special[0]) << " at " << at;
            ASSERT_NE(text.find(nlohmann::json(t.output).dump()), std::string::npos) << int(special[0]) << " at " << at;
        }
        for (const auto& bad : broken) {
            t.output = std::string(40, 'x');
            t.output.replace(at, 1, bad);
            auto written = write_tasks({t});
            ASSERT_FALSE(written) << "accepted " << int(static_cast<unsigned char>(bad[0])) << " at " << at;
            // Tasks are counted from 1, and the message repeats none of the text.
            EXPECT_EQ(written.error(), "invalid UTF-8 in task 1");
        }
    }

    // Long texts mixing runs of escapes, plain runs and wide characters, every field written.
    std::mt19937 random(29);
    // The generator has a fixed seed and is reduced with a plain remainder, so each run builds the
    // same texts. Seventeen zero bytes always cross a block edge, and 33 plain letters always
    // contain a full block, wherever they start.
    const std::vector<std::string> pieces = {
        "plain text ",        "\n",     "\t\"q\"", "\\", std::string(17, '\0'), "\xc3\xa9", "\xf0\x9f\x98\x80",
        std::string(33, 'y'), "\x1b[0m"};
    std::vector<Task> tasks(3);
    for (auto& t : tasks) {
        t.input = valid_input();
        t.status = "failed";
        // Filling stops at the first piece that reaches the size. The longest piece has 33 bytes,
        // so a title ends at 182 bytes at most, still under the limit of 200.
        for (std::string* text : {&t.input.title, &t.input.prompt, &t.output}) {
            text->clear();
            while (text->size() < (text == &t.input.title ? 150u : 3000u)) *text += pieces[random() % pieces.size()];
        }
        // The title is used again as a list entry, so entries of "changes" are put through the
        // same mix of escapes.
        t.changes = std::vector<std::string>{t.input.title, "a\tb"};
    }
    auto text = write_tasks(tasks).value();
    auto parsed = nlohmann::json::parse(text);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        EXPECT_EQ(parsed[i]["title"], tasks[i].input.title);
        EXPECT_EQ(parsed[i]["prompt"], tasks[i].input.prompt);
        EXPECT_EQ(parsed[i]["output"], tasks[i].output);
        EXPECT_EQ(parsed[i]["changes"][0], tasks[i].input.title);
    }
    // Only the last entry of the last task is damaged. The error shows that list entries are
    // checked as well and that the number follows the task's place, here 3.
    tasks[2].changes->back() = "\xfe";
    auto refused = write_tasks(tasks);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid UTF-8 in task 3");
}

// A commit writes the text as it is made: the pieces in order make the whole text.
TEST(TaskWriting, PiecesMakeTheWholeText) {
    std::vector<Task> tasks(3);
    // Holds addresses into tasks, which was given its full size above; growing that vector later
    // would leave them dangling.
    std::vector<const Task*> all;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        tasks[i].input = valid_input();
        tasks[i].input.id = "t" + std::to_string(i);
        tasks[i].status = "succeeded";
        // Each line break becomes two bytes, so one output takes a little over half of
        // SPILL_BYTES. One task stays below the mark, the second passes it and causes a piece, and
        // the third is left for the final one.
        tasks[i].output = std::string(SPILL_BYTES / 4 + 1, '\n');  // escaped: half a piece
        all.push_back(&tasks[i]);
    }
    std::vector<std::string> pieces;
    auto written = write_tasks(all, [&](std::string_view piece) {
        // Copies the bytes, because a view need not stay valid once the callback has returned. The
        // empty result below tells the writer to go on.
        pieces.emplace_back(piece);
        return Result<void>{};
    });
    ASSERT_TRUE(written) << written.error();
    ASSERT_EQ(pieces.size(), 2u);  // after the second task, and the rest
    EXPECT_EQ(pieces[0] + pieces[1], write_tasks(tasks).value());
}

TEST(TaskInputArgument, DecodesByTheSameRules) {
    // A null id counts as unset. The text under "enabled" would be the wrong type in a stored
    // task, but it is not part of the input and must not cause an error.
    auto in = nlohmann::json{{"id", nullptr},         {"title", "T"},
                             {"prompt", "P"},         {"projectId", "p"},
                             {"projectName", "N"},    {"rootPath", "/r"},
                             {"agent", "quillmark"},  {"nextAt", 9},
                             {"intervalMinutes", 60}, {"enabled", "ignored here"}};
    auto decoded = in.get<TaskInput>();
    EXPECT_FALSE(decoded.id);
    EXPECT_EQ(decoded.interval_minutes, 60u);
    EXPECT_EQ(decoded.agent, "quillmark");
    in.erase("title");
    // Decoding through get reports a missing required key by throwing, unlike read_tasks, which
    // returns its error.
    EXPECT_THROW((void)in.get<TaskInput>(), std::exception);
}

}  // namespace scheduled_tasks_task_test
