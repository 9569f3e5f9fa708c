/*
 * Runs the session report code against real files in a temporary data folder: which ids are
 * accepted, where a report lives, how it is read back, and which command a terminal starts from
 * it. The tests write a JSON report to the path that report_path gives for a terminal id, then
 * call command, which reads it and returns the program, arguments, working folder and environment.
 * Claims tie a conversation to one terminal and outlive the call that made them, so they must be
 * released before another terminal can resume that conversation. The data folder is found through
 * an environment variable, which has to be set before a path is asked for.
 */
#include "terminal/session_report.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "temp_dir.hpp"
#include "terminal/launch_profiles.hpp"
#include "test_files.hpp"

namespace terminal_session_report_test {

using session_resume::Report;
using Args = std::vector<std::string>;

namespace {

using testing_shell::write;

// The empty optionals are, in order, cwd, path and permission mode. With no path, the conversation
// is known by its id alone.
Report claude_report(std::string id) {
    return Report{"claude", std::move(id), std::nullopt, std::nullopt, std::nullopt, {}};
}

// A report folder of its own and no claims left behind.
class ReportTest : public ::testing::Test {
protected:
    // The variable belongs to the whole process, so every test sets it again; the last argument,
    // 1, overwrites the value an earlier test left.
    void SetUp() override { ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1); }
    void TearDown() override {
        // Claims are kept by terminal id and not by fixture, so a claim left by one test could
        // turn the next test's report into a shell one. Releasing an id that holds nothing is
        // harmless.
        for (const char* id : {"t1", "t2", "t3"}) session_report::release(id);
    }
    std::filesystem::path report_of(const std::string& id) { return session_report::report_path(id).value(); }

    testing_shell::TempDir dir;
};

}  // namespace

// The length limit is inclusive: 512 characters pass and 513 fail. Dot, underscore and hyphen are
// accepted inside an id, as in "7tab.1_x-y", but not as its first character.
TEST(SessionReport, SessionIdRule) {
    struct Case {
        std::string id;
        bool valid;
    };
    const std::vector<Case> cases = {
        {std::string(512, 'a'), true},
        {std::string(513, 'a'), false},
        {"", false},
        {"-a", false},
        {".a", false},
        {"_a", false},
        {".", false},
        {"..", false},
        {"a", true},
        {"7tab.1_x-y", true},
        {"a/b", false},
        {"a b", false},
        {"ä", false},
    };
    for (const auto& c : cases) EXPECT_EQ(session_report::valid_session_id(c.id), c.valid) << c.id;
}

TEST(SessionReport, PathIsInTerminalSessionsOfTheAppDataFolder) {
    testing_shell::TempDir dir;
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    auto path = session_report::report_path("tab-1");
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, dir.path() / "com.hollowbrook.app" / "terminal-sessions" / "tab-1.json");
    // Nothing in the test creates this folder, so report_path has to do it. The fixture tests
    // depend on that when they write straight to the returned path.
    EXPECT_TRUE(std::filesystem::is_directory(path->parent_path()));
    auto bad = session_report::report_path("..");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "invalid terminal identity");
}

// claim takes the report by reference and answers through it: when another terminal holds the
// conversation, agent becomes "shell" and the id stays as it was. Each attempt therefore needs a
// newly built report, since a refused one no longer names its agent.
TEST_F(ReportTest, ClaimsAreHeldByOneTerminalUntilReleased) {
    Report first = claude_report("c1");
    session_report::claim(first, "t1");
    session_report::claim(first, "t1");  // again: still its own
    EXPECT_EQ(first.agent, "claude");
    Report second = claude_report("c1");
    session_report::claim(second, "t2");
    EXPECT_EQ(second.agent, "shell");
    EXPECT_EQ(second.id, "c1");
    session_report::release("t2");  // holds nothing: no change
    Report third = claude_report("c1");
    session_report::claim(third, "t2");
    EXPECT_EQ(third.agent, "shell");
    session_report::release("t1");
    Report fourth = claude_report("c1");
    session_report::claim(fourth, "t2");
    EXPECT_EQ(fourth.agent, "claude");

    // pi's conversation is its session file.
    Report pi_a{"pi", "same", std::nullopt, "/s/a.jsonl", std::nullopt, {}};
    Report pi_b{"pi", "same", std::nullopt, "/s/b.jsonl", std::nullopt, {}};
    // The id differs from that of pi_a but the path is the same, so this one is refused, while
    // pi_b shares the id and is accepted because its path differs.
    Report pi_a2{"pi", "other", std::nullopt, "/s/a.jsonl", std::nullopt, {}};
    session_report::claim(pi_a, "t1");
    session_report::claim(pi_b, "t2");
    session_report::claim(pi_a2, "t3");
    EXPECT_EQ(pi_b.agent, "pi");
    EXPECT_EQ(pi_a2.agent, "shell");
}

// The two readers differ in what they tell the caller. read_tolerant turns every failure into an
// empty result, while snapshot::read_report gives an error text for a bad file and keeps a missing
// file apart as a success with nothing in it.
TEST_F(ReportTest, TolerantAndBoundedReads) {
    auto path = report_of("t1");
    std::string body = R"({"agent":"codex","id":"x1"})";
    // Trailing spaces keep the JSON valid, so size is the one thing that changes. The body has 27
    // bytes, so padded(8192) adds 8165 spaces.
    auto padded = [&](std::size_t size) { return body + std::string(size - body.size(), ' '); };

    write(path, padded(8192));
    ASSERT_TRUE(session_report::read_tolerant(path).has_value());
    auto read = session_report::snapshot::read_report(path);
    // The outer value says that reading worked, the inner one that a report was there; both must
    // hold before the double dereference below.
    ASSERT_TRUE(read.has_value() && read->has_value());
    EXPECT_EQ((*read)->id, "x1");

    write(path, padded(8193));
    EXPECT_FALSE(session_report::read_tolerant(path).has_value());
    read = session_report::snapshot::read_report(path);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "Agent session report is too large");

    // The byte 0xff can't occur in UTF-8. An ordinary literal is used because a raw string would
    // keep the escape as plain characters.
    write(path, "{\"agent\":\"codex\",\"id\":\"\xff\"}");
    EXPECT_FALSE(session_report::read_tolerant(path).has_value());
    EXPECT_EQ(session_report::snapshot::read_report(path).error(), "stream did not contain valid UTF-8");

    write(path, R"({"agent":"codex"})");
    EXPECT_FALSE(session_report::read_tolerant(path).has_value());
    EXPECT_EQ(session_report::snapshot::read_report(path).error(), "missing field `id`");

    std::filesystem::remove(path);
    EXPECT_FALSE(session_report::read_tolerant(path).has_value());
    read = session_report::snapshot::read_report(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->has_value());
}

TEST_F(ReportTest, CommandsBuiltFromReports) {
    auto folder = dir.path() / "project";
    std::filesystem::create_directories(folder);
    auto transcript = dir.path() / "t.jsonl";
    // The transcript has to exist: the "profile transcript gone" row differs in naming a path that
    // was never created, and there the command stays as it was given.
    write(transcript, "{}");
    auto pi_session = dir.path() / "pi.jsonl";
    write(pi_session, "{}");
    const std::string cwd = folder.string();
    const std::string claude =
        R"({"agent":"claude","id":"c1","cwd":")" + cwd + R"(","path":")" + transcript.string() + "\"}";
    const std::string codex = R"({"agent":"codex","id":"x1","cwd":")" + cwd + "\"}";
    const std::string pi = R"({"agent":"pi","id":"p1","cwd":")" + cwd + R"(","path":")" + pi_session.string() + "\"}";
    const std::string gone =
        R"({"agent":"claude","id":"c1","cwd":")" + cwd + R"(","path":")" + (dir.path() / "gone").string() + "\"}";
    // This profile starts an agent through the shell, while the next one starts an ordinary tool.
    // With an "unreported" report the first falls back to the plain login shell and the second
    // keeps its tool.
    const Args profile = launch_profiles::host_command("/bin/bash", {"-l"}, "/opt/claude", {"--model", "x"});
    const Args tool_profile = launch_profiles::host_command("/bin/bash", {"-l"}, "/opt/tool", {"-v"});
    const std::string wrapper(launch_profiles::SH_WRAPPER);

    struct Case {
        const char* name;
        std::string report;
        std::string program;
        Args args;
        std::string want_program;
        Args want_args;
        bool moves = false;  // the working folder becomes the report's cwd
        // Set where the terminal was started for an agent, by profile or directly. A plain shell
        // that merely runs the resume command first takes no claim, although its folder moves.
        bool claims = false;
    };
    // A posix shell or fish gets a -c command that resumes the agent and then execs the same
    // shell, so the terminal outlives the agent. Arguments that already carry a command, such as
    // -c make, are left alone. In the profile row the resume words replace --model x after
    // /opt/claude; with a codex report the same profile runs codex from the shell instead. A shell
    // without a known form, such as nu, still moves to the reported folder.
    const std::vector<Case> cases = {
        {"bash", claude, "bash", {}, "bash", {"-c", "claude --resume 'c1'; exec 'bash'"}, true},
        {"bash -l",
         claude,
         "/bin/bash",
         {"-l"},
         "/bin/bash",
         {"-l", "-c", "claude --resume 'c1'; exec '/bin/bash' '-l'"},
         true},
        {"fish",
         claude,
         "/usr/bin/fish",
         {},
         "/usr/bin/fish",
         {"-c", "claude --resume 'c1'; exec '/usr/bin/fish'"},
         true},
        {"pwsh", claude, "pwsh", {}, "pwsh", {"-NoExit", "-Command", "claude --resume 'c1'"}, true},
        {"cmd", claude, "cmd.exe", {}, "cmd.exe", {"/K", "claude --resume c1"}, true},
        {"cmd pi", pi, "cmd", {}, "cmd", {}, true},
        {"other shell", claude, "nu", {}, "nu", {}, true},
        {"bash -c", claude, "bash", {"-c", "make"}, "bash", {"-c", "make"}},
        {"pwsh encoded", claude, "pwsh", {"-encodedcommand", "AAAA"}, "pwsh", {"-encodedcommand", "AAAA"}},
        {"profile",
         claude,
         "/bin/bash",
         profile,
         "/bin/bash",
         {"-l", "-c", wrapper, "/bin/bash", "/opt/claude", "--resume", "c1"},
         true,
         true},
        {"profile shell report", R"({"agent":"shell","id":"shell"})", "/bin/bash", profile, "/bin/bash", {"-l"}},
        {"profile unreported",
         R"({"agent":"unreported","id":"unreported"})",
         "/bin/bash",
         profile,
         "/bin/bash",
         {"-l"}},
        {"tool profile unreported", R"({"agent":"unreported","id":"unreported"})", "/bin/bash", tool_profile,
         "/bin/bash", tool_profile},
        {"profile codex",
         codex,
         "/bin/bash",
         profile,
         "/bin/bash",
         {"-l", "-c", "codex resume 'x1'; exec '/bin/bash' '-l'"},
         true,
         true},
        {"profile transcript gone", gone, "/bin/bash", profile, "/bin/bash", profile},
        {"invalid id", R"({"agent":"claude","id":"../x"})", "bash", {}, "bash", {}},
        {"direct claude", claude, "claude", {"--model", "x"}, "claude", {"--resume", "c1"}, true, true},
    };
    for (const auto& c : cases) {
        // Every row reuses the report file of t1, so it must be rewritten before command reads it.
        write(report_of("t1"), c.report);
        auto command = session_report::command("t1", c.program, c.args, "/given", false);
        ASSERT_TRUE(command.has_value()) << c.name;
        EXPECT_EQ(command->program, c.want_program) << c.name;
        EXPECT_EQ(command->args, c.want_args) << c.name;
        EXPECT_EQ(command->cwd, c.moves ? cwd : "/given") << c.name;
        EXPECT_EQ(*command->env.get("QUILLMARK_SESSION_REPORT"), report_of("t1").string()) << c.name;
        // Whether t1 took the claim: another terminal with the same report then cannot resume.
        auto parsed = session_resume::parse_report(c.report).value();
        session_report::claim(parsed, "t2");
        // A report that already says "shell" would look like a refused claim, so those rows are
        // excluded by searching the report text.
        EXPECT_EQ(parsed.agent == "shell" && c.report.find("\"shell\"") == std::string::npos, c.claims) << c.name;
        // Most rows share conversation c1; a claim left over here would make the next row start a
        // plain shell.
        session_report::release("t1");
        session_report::release("t2");
    }
}

TEST_F(ReportTest, SecondProfileTerminalOfOneConversationStartsItsShell) {
    const Args profile = launch_profiles::host_command("/bin/bash", {"-l"}, "/opt/claude", {});
    write(report_of("t1"), R"({"agent":"claude","id":"c1"})");
    write(report_of("t2"), R"({"agent":"claude","id":"c1"})");
    auto first = session_report::command("t1", "/bin/bash", profile, std::nullopt, false);
    auto second = session_report::command("t2", "/bin/bash", profile, std::nullopt, false);
    EXPECT_EQ(first->args.back(), "c1");
    // The refused claim makes the report count as a shell one, which leaves just the shell's own
    // arguments.
    EXPECT_EQ(second->args, Args{"-l"});
    // Once the first has ended, the conversation is free again.
    session_report::release("t1");
    // The report file of t2 has not been rewritten since the refusal, so the refusal changed the
    // parsed report and not the file.
    auto third = session_report::command("t2", "/bin/bash", profile, std::nullopt, false);
    EXPECT_EQ(third->args.back(), "c1");
}

TEST_F(ReportTest, JsonLinesTerminalsNeverReadTheirReport) {
    write(report_of("t1"), R"({"agent":"claude","id":"c1"})");
    // The final true marks a JSON lines terminal. With false, this same report would add --resume
    // c1, as in the "direct claude" row above.
    auto command = session_report::command("t1", "claude", {}, std::nullopt, true);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->args, Args{});
    // The report path is still passed on, so the started program can write a report even though
    // this one was not read.
    EXPECT_NE(command->env.get("QUILLMARK_SESSION_REPORT"), nullptr);
    EXPECT_EQ(session_report::command("..", "claude", {}, std::nullopt, false).error(), "invalid terminal identity");
}

}  // namespace terminal_session_report_test
