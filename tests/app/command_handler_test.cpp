/*
 * Tests how a command call is looked up, refused, decoded, run and answered. A call built by
 * make_call goes either to handle_command, which applies the refusals first, or to dispatch with
 * TEST_ROWS, a table of small operations made for these tests. The answer comes back through the
 * call's sink into an Outcome, for some commands before dispatch returns and for pooled ones
 * later, so the tests pump the main loop until answered is set. Tables must be sorted by
 * name_order for the lookup to work.
 */
#include "app/command_handler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/command_spec.hpp"
#include "debug/watchdog.hpp"
#include "main_loop.hpp"
#include "recording_shell.hpp"
#include "support/panic.hpp"

namespace app_command_handler_test {

using namespace app;
using testing_shell::pump_until;

namespace {

struct Outcome {
    // Tells an answer that has arrived from the default one, and is what the pumping loops wait
    // for.
    bool answered = false;
    Answer answer;
    std::thread::id thread;
};

// The sink keeps a reference to out, so the Outcome must outlive the call and any answer still on
// its way. The defaults describe a call that passes the refusals: the application's own origin,
// from the main window.
CommandCall make_call(std::string name, std::string body, Outcome& out) {
    CommandCall call;
    call.name = std::move(name);
    call.body = std::move(body);
    call.window = "main";
    call.webview = "main";
    call.headers = {{"origin", std::string(APP_ORIGIN)}};
    call.sink = [&out](Answer a) {
        out.answer = std::move(a);
        out.answered = true;
    };
    return call;
}

// Test operations: each records the thread it ran on.
std::thread::id g_ran_on;

Result<json::Value> echo(std::string text, std::uint16_t cols, std::optional<std::uint64_t> skip, bool flag) {
    g_ran_on = std::this_thread::get_id();
    // An absent skip becomes JSON null, so the answer shows that a missing and a null argument
    // decode alike.
    return json::Value{
        {"text", text}, {"cols", cols}, {"skip", skip ? json::Value(*skip) : json::Value()}, {"flag", flag}};
}
Result<void> dies() { panic("pooled work died"); }
// The length is given because the text begins with a zero byte, where a plain C string would end.
Result<RawBytes> raw() { return RawBytes{std::string("\x00\x01\xff", 3)}; }
Result<std::string> window_label(CallingWindow window) { return window.label; }
Result<void> refuses() { return fail("Path no longer exists"); }
Result<std::uint64_t> length(std::string text) { return text.size(); }
template <typename T>
Result<json::Value> given(std::optional<T> value) {
    // Turns absence into a text of its own, so an answer from this operation is not null and
    // cannot be confused with a failed decoding.
    return value ? json::Value(*value) : json::Value("<none>");
}

// Built and sorted at compile time. The rows are listed by topic, so the sort is what makes them
// fit for lookup. The rows title, flag and width are named after their one argument, which
// HandDecodedArgumentsAnswerAsATableRow relies on.
constexpr std::array TEST_ROWS = [] {
    std::array rows = {
        immediate<echo, Arg<"text", std::string>, Arg<"cols", std::uint16_t>, Arg<"skip", std::optional<std::uint64_t>>,
                  Arg<"flag", bool>>("echo_now"),
        task<echo, Arg<"text", std::string>, Arg<"cols", std::uint16_t>, Arg<"skip", std::optional<std::uint64_t>>,
             Arg<"flag", bool>>("echo_task", Work::Pool),
        task<dies>("dies_pool", Work::Pool),
        task<dies>("dies_bare", Work::PoolBare),
        task<raw>("raw_bytes", Work::Pool),
        immediate<window_label, CallingWindow>("window_label"),
        task<refuses>("refuses", Work::InTask),
        task<length, Arg<"text", std::string>>("length", Work::Pool),
        task<given<std::string>, Arg<"title", std::optional<std::string>>>("title", Work::InTask),
        task<given<bool>, Arg<"flag", std::optional<bool>>>("flag", Work::InTask),
        task<given<double>, Arg<"width", std::optional<double>>>("width", Work::InTask),
    };
    std::sort(rows.begin(), rows.end(),
              [](const CommandSpec& a, const CommandSpec& b) { return name_order(a.name, b.name); });
    return rows;
}();

// Sends one call and waits for its answer by pumping the main loop on this thread. out is declared
// before the call because the sink writes into it.
Outcome run(std::string name, std::string body, std::span<const CommandSpec> table = TEST_ROWS,
            std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    Outcome out;
    auto call = make_call(std::move(name), std::move(body), out);
    EXPECT_TRUE(dispatch(call, table));
    EXPECT_TRUE(pump_until([&] { return out.answered; }, timeout));
    return out;
}

class CommandHandler : public ::testing::Test {
protected:
    void SetUp() override { runtime::init_main(); }
};

}  // namespace

TEST_F(CommandHandler, NamesMatchExactlyAndCaseSensitively) {
    // Longer than the real names listed here. The rows also try names one character short and one
    // too long, so a match on a prefix in either direction would be caught.
    const std::string too_long(40, 'p');
    struct Row {
        const char* name;
        bool found;
    } rows[] = {{"pong", true},
                {"Pong", false},
                {"pong ", false},
                {" pong", false},
                {"pon", false},
                {"", false},
                {"pongs", false},
                {"app_background_quit_started", true},
                {"app_background_quit_starte", false},
                {too_long.c_str(), false}};
    for (const auto& row : rows) EXPECT_EQ(find_command(row.name, command_table()) != nullptr, row.found) << row.name;
}

TEST_F(CommandHandler, TableIsSortedForLookup) {
    auto table = command_table();
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                               [](const CommandSpec& a, const CommandSpec& b) { return name_order(a.name, b.name); }));
    // Compares addresses, not names, so two rows with the same name would fail here: the lookup
    // can return just one of them.
    for (const auto& row : table) EXPECT_EQ(find_command(row.name, table), &row);
}

TEST_F(CommandHandler, UnknownNameIsLeftToTheShell) {
    Outcome out;
    auto call = make_call("Pong", "{}", out);
    EXPECT_FALSE(handle_command(call));
    EXPECT_FALSE(out.answered);
    EXPECT_EQ(call.name, "Pong");  // untouched, for the shell's answer
    // The name is quoted exactly as received, so its trailing space adds to the one before "not
    // found" and gives two.
    EXPECT_EQ(not_found("pong "), "Command pong  not found");
}

TEST_F(CommandHandler, RefusalsComeBeforeTheName) {
    struct Row {
        const char* name;
        const char* origin;  // nullptr: no origin header
        const char* webview;
        const char* window;
        const char* expected;  // nullptr: dispatched
    } rows[] = {
        {"no_such_command", "http://p-abc.localhost:4000", "main", "main",
         "Application commands are unavailable in plugin views"},
        {"pong", "http://127.0.0.1:9", "main", "main", "Application commands are unavailable in plugin views"},
        {"pong", nullptr, "main", "main", "Application commands are unavailable in plugin views"},
        {"pong", "app://localhost.evil", "main", "main", "Application commands are unavailable in plugin views"},
        {"pong", "app://localhost", "test-preview-7", "main",
         "Application commands are unavailable in browser previews"},
        {"pong", "app://localhost", "test-preview-", "main",
         "Application commands are unavailable in browser previews"},
        {"pong", "app://localhost", "test-preview", "test-preview", nullptr},
        {"pong", "app://localhost", "detached-doc-3", "detached-doc-3", nullptr},
    };
    for (const auto& row : rows) {
        Outcome out;
        auto call = make_call(row.name, "{}", out);
        call.webview = row.webview;
        call.window = row.window;
        // make_call filled in the application's own origin, which would hide the case of a missing
        // header.
        call.headers.clear();
        if (row.origin) call.headers = {{"origin", row.origin}};
        EXPECT_TRUE(handle_command(call)) << row.name << " " << (row.origin ? row.origin : "-");
        ASSERT_TRUE(pump_until([&] { return out.answered; }));
        if (row.expected) {
            EXPECT_EQ(out.answer.kind, Answer::Kind::Error);
            EXPECT_EQ(out.answer.body, row.expected);
        } else {
            EXPECT_EQ(out.answer.kind, Answer::Kind::Json) << out.answer.body;
            EXPECT_EQ(out.answer.body, "null");
        }
    }
}

TEST_F(CommandHandler, PongStoresTheAnswerTime) {
    // Cleared first, so that a time left by an earlier pong cannot satisfy the check below.
    watchdog::LAST_PONG = 0;
    auto out = run("pong", "", command_table());
    EXPECT_EQ(out.answer.body, "null");
    EXPECT_GT(watchdog::LAST_PONG.load(), 1'700'000'000u);
}

// The error names the argument and the command, then tells a wrong type from a value out of range.
// For cols, 65535 is the largest u16 and passes, while 70000 and -1 are integers that do not fit.
// Unknown keys such as unused are ignored, and the order of the keys in the body does not matter.
TEST_F(CommandHandler, DecodingTexts) {
    struct Row {
        const char* body;
        const char* expected;  // answer JSON or error text
    } rows[] = {
        {R"({"text":"a","cols":80,"flag":true})", R"({"cols":80,"flag":true,"skip":null,"text":"a"})"},
        {R"({"text":"a","cols":80,"skip":null,"flag":true,"unused":1})",
         R"({"cols":80,"flag":true,"skip":null,"text":"a"})"},
        {R"({"flag":true,"skip":5,"cols":65535,"text":"a"})", R"({"cols":65535,"flag":true,"skip":5,"text":"a"})"},
        {R"({"cols":80,"flag":true})",
         "invalid args `text` for command `echo_now`: command echo_now missing required key text"},
        {R"({"text":null,"cols":80,"flag":true})",
         "invalid args `text` for command `echo_now`: invalid type: null, expected a string"},
        {R"({"text":"a","cols":70000,"flag":true})",
         "invalid args `cols` for command `echo_now`: invalid value: integer, expected u16"},
        {R"({"text":"a","cols":-1,"flag":true})",
         "invalid args `cols` for command `echo_now`: invalid value: integer, expected u16"},
        {R"({"text":"a","cols":"80","flag":true})",
         "invalid args `cols` for command `echo_now`: invalid type: string, expected u16"},
        {R"({"text":"a","cols":1.5,"flag":true})",
         "invalid args `cols` for command `echo_now`: invalid type: floating point, expected u16"},
        {R"({"text":"a","cols":80,"skip":-3,"flag":true})",
         "invalid args `skip` for command `echo_now`: invalid value: integer, expected u64"},
        // The first failing argument ends decoding.
        {R"({"cols":"x"})", "invalid args `text` for command `echo_now`: command echo_now missing required key text"},
    };
    for (const auto& row : rows) {
        auto out = run("echo_now", row.body);
        EXPECT_EQ(out.answer.body, row.expected) << row.body;
    }
}

// The window shell decodes its own arguments: texts, flags and numbers of the wrong type answer the
// sentence a table row gives, and absent or null ones take the default.
TEST_F(CommandHandler, HandDecodedArgumentsAnswerAsATableRow) {
    // The nullptr entry leaves the key out of the body altogether, as opposed to the JSON null
    // after it.
    const char* values[] = {nullptr, "null",  R"("Open")", R"("")",    "5",         "1.5",
                            "-2",    "false", "true",      R"(["a"])", R"({"a":1})"};
    // T appears in no parameter and cannot be deduced, which is why the calls below spell out
    // operator() with its type.
    auto check = [&]<typename T>(const char* key) {
        for (const char* value : values) {
            const std::string body = value ? std::string("{\"") + key + "\":" + value + "}" : "{}";
            // key is passed twice, as the argument's name and as the command's, because the
            // matching row has the same name. The two error sentences can then be compared letter
            // for letter.
            auto decoded = optional_arg<T>(json::Value::parse(body), key, key);
            auto row = run(key, body);
            if (row.answer.kind == Answer::Kind::Json)
                EXPECT_EQ(decoded ? (*decoded ? json::Value(**decoded) : json::Value("<none>")) : json::Value(),
                          json::Value::parse(row.answer.body))
                    << body;
            else
                EXPECT_EQ(decoded ? "decoded" : decoded.error(), row.answer.body) << body;
        }
    };
    check.operator()<std::string>("title");
    check.operator()<bool>("flag");
    check.operator()<double>("width");

    EXPECT_EQ(optional_arg<bool>(json::Value::parse(R"({"multiple":"yes"})"), "multiple", "plugin:dialog|open").error(),
              "invalid args `multiple` for command `plugin:dialog|open`: invalid type: string, expected a boolean");
}

TEST_F(CommandHandler, ImmediateRunsOnTheMainThreadAndTasksOnThePool) {
    // Calls dispatch directly, because run pumps the loop and would hide an answer that came late.
    Outcome out;
    auto call = make_call("echo_now", R"({"text":"a","cols":1,"flag":false})", out);
    ASSERT_TRUE(dispatch(call, TEST_ROWS));
    EXPECT_TRUE(out.answered);  // answered before dispatch returned
    EXPECT_EQ(g_ran_on, std::this_thread::get_id());

    auto task_out = run("echo_task", R"({"text":"a","cols":1,"flag":false})");
    EXPECT_EQ(task_out.answer.kind, Answer::Kind::Json);
    // g_ran_on still held this thread's id from the first half, so the check passes only if the
    // task wrote its own. Reading it is in order because the answer has already arrived.
    EXPECT_NE(g_ran_on, std::this_thread::get_id());
}

// A panic in pooled work becomes an error answer instead of ending the program. Work::Pool puts
// "background task failed: " before the text and Work::PoolBare leaves it out. Text results are
// JSON, hence the quotes around main, while raw bytes keep their zero byte.
TEST_F(CommandHandler, AnswersOfEveryKind) {
    struct Row {
        const char* name;
        Answer::Kind kind;
        std::string body;
    } rows[] = {
        {"dies_pool", Answer::Kind::Error, "background task failed: task panicked: pooled work died"},
        {"dies_bare", Answer::Kind::Error, "task panicked: pooled work died"},
        {"raw_bytes", Answer::Kind::Bytes, std::string("\x00\x01\xff", 3)},
        {"refuses", Answer::Kind::Error, "Path no longer exists"},
        {"window_label", Answer::Kind::Json, "\"main\""},
    };
    for (const auto& row : rows) {
        auto out = run(row.name, "{}");
        EXPECT_EQ(out.answer.kind, row.kind) << row.name;
        EXPECT_EQ(out.answer.body, row.body) << row.name;
    }
}

TEST_F(CommandHandler, CallingWindowNeedsTheWindowsMainWebview) {
    Outcome out;
    auto call = make_call("window_label", "{}", out);
    // The window's label is still main, so this flag alone makes the CallingWindow argument fail.
    // The command is immediate, and the answer can be read without pumping.
    call.from_main_webview = false;
    ASSERT_TRUE(dispatch(call, TEST_ROWS));
    EXPECT_EQ(out.answer.kind, Answer::Kind::Error);
}

TEST_F(CommandHandler, ArgumentsThatAreNotAnObjectAreRefused) {
    // The last body is an object, but 1e999999 is too large for a double. It is refused while the
    // body is parsed, so the error speaks of the arguments as a whole and not of cols.
    for (const char* body : {"[1]", "{not json", R"({"text":"a","cols":1e999999,"flag":true})"}) {
        auto out = run("echo_task", body);
        EXPECT_EQ(out.answer.kind, Answer::Kind::Error) << body;
        EXPECT_TRUE(out.answer.body.starts_with("invalid args for command `echo_task`: ")) << out.answer.body;
    }
}

// Reads one number from the process's status file, where a line looks like "VmRSS:    2048 kB" and
// gives 2048: stoul skips the blanks and stops at the unit. field must include the colon. A field
// that is not found gives 0.
std::size_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::stoul(line.substr(std::strlen(field)));
    return 0;
}

// A request that carries a large text holds it about once more while it is parsed (the reader's
// buffer grows by doubling), not three or four times over.
TEST_F(CommandHandler, ALargeBodyIsHeldAboutTwiceAndAnOversizedOneIsRefused) {
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer keeps freed memory quarantined and counts its own
    constexpr std::size_t SIZE = 100u << 20;
    std::string body = R"({"text":")" + std::string(SIZE, 'a') + "\"}";
    // Writing 5 resets the peak resident size, VmHWM, to the current one. The temporary stream
    // closes at the end of the statement, so the write is done before the next line measures.
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    // Taken when the body is already in memory, so the growth measured below leaves out the 100
    // MiB that the test itself allocated.
    std::size_t before = status_kib("VmRSS:");
    // The body is moved in; a copy made here would count against the limit.
    auto out = run("length", std::move(body), TEST_ROWS, std::chrono::seconds(120));
    ASSERT_EQ(out.answer.body, std::to_string(SIZE));
    std::size_t peak = status_kib("VmHWM:");
    // Both readings are in KiB, hence the factor 1024. The limit is two and a half times the text,
    // 262,144,000 bytes or 250 MiB for a SIZE of 100 MiB.
    EXPECT_LT((peak - before) * 1024, 5 * SIZE / 2) << "peak grew by " << (peak - before) / 1024 << " MiB";
#endif

    Outcome refused;
    // One byte over the limit. The body is nothing but spaces, yet the answer speaks of its size
    // and not of bad JSON, so the size is checked before parsing.
    auto call = make_call("length", std::string(MAX_BODY_BYTES + 1, ' '), refused);
    ASSERT_TRUE(handle_command(call));
    ASSERT_TRUE(pump_until([&] { return refused.answered; }));
    EXPECT_EQ(refused.answer.body, "The command's arguments are larger than 128 MiB");
}

}  // namespace app_command_handler_test
