// Agent resume arguments: the strict report reader, the resume groups per agent, the launch-flag
// rules, where an agent's arguments begin, and quoting.

#include "terminal/session_resume.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.hpp"

namespace terminal_session_resume_test {

using namespace session_resume;
using Groups = std::vector<Group>;

namespace {

// Flags and mode come before path here, unlike in Report, because most cases need just those. cwd
// is left empty, as it plays no part in these tests.
Report report(std::string agent, std::string id, std::vector<std::string> flags = {},
              std::optional<std::string> mode = std::nullopt, std::optional<std::string> path = std::nullopt) {
    return Report{std::move(agent), std::move(id), std::nullopt, std::move(path), std::move(mode), std::move(flags)};
}

}  // namespace

// Strict applies to the known keys. Surrounding spaces and an unknown key such as "other" are
// accepted, a null cwd reads as absent, and missing flags become an empty list.
TEST(SessionResume, ReportReaderIsStrictAndNamesOnlyKeysOrPositions) {
    auto ok = parse_report(
        R"( {"agent":"claude","id":"c1","cwd":null,"path":"/t","other":{"x":[1]},"permission_mode":"plan"} )");
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->agent, "claude");
    EXPECT_EQ(ok->cwd, std::nullopt);
    EXPECT_EQ(ok->path, "/t");
    EXPECT_EQ(ok->permission_mode, "plan");
    EXPECT_TRUE(ok->flags.empty());

    struct Refusal {
        const char* text;
        const char* error;
    };
    // Null is fine for cwd but not for flags, which must be a list holding nothing but strings. A
    // repeated key is refused instead of letting the last one win. The messages name the key and
    // never its value, since a report may hold private text.
    const std::vector<Refusal> refusals = {
        {R"({"agent":"claude","id":7})", "invalid type for `id`: expected a string"},
        {R"({"agent":"claude"})", "missing field `id`"},
        {R"({"agent":"claude","id":"c","flags":null})", "invalid type for `flags`: expected a sequence of strings"},
        {R"({"agent":"claude","id":"c","flags":["a",1]})", "invalid type for `flags`: expected a sequence of strings"},
        {R"({"agent":"claude","id":"c","cwd":3})", "invalid type for `cwd`: expected a string or null"},
        {R"({"agent":"claude","id":"c","agent":"codex"})", "duplicate field `agent`"},
        {R"(["claude"])", "invalid type: expected a session report object"},
    };
    for (const auto& r : refusals) {
        auto parsed = parse_report(r.text);
        ASSERT_FALSE(parsed.has_value()) << r.text;
        EXPECT_EQ(parsed.error(), r.error);
    }
    // Syntax errors give a position, never the text read.
    for (const char* text : {R"({"agent":"secret-token","id":"c"} trailing)", R"({"agent":"secret-token)"}) {
        // The first text is a whole object with a stray word after it, the second ends inside a
        // string. Both must fail without echoing any of the input.
        auto parsed = parse_report(text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_NE(parsed.error().find("line 1, column"), std::string::npos) << parsed.error();
        EXPECT_EQ(parsed.error().find("secret"), std::string::npos) << parsed.error();
        EXPECT_EQ(parsed.error().find("trailing"), std::string::npos) << parsed.error();
    }
}

// A group is one flag together with its value, or a flag alone, so groups can be joined into a
// command line without parting a flag from its value. The group that picks the conversation comes
// first.
TEST(SessionResume, GroupsPerAgent) {
    testing_shell::TempDir dir;
    std::string session_file = (dir.path() / "s.jsonl").string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // resume_args looks for it. A pi report resumes by this path and not by its id.
    std::ofstream(session_file) << "{}";
    struct Case {
        Report in;
        // Empty means the conversation can't be resumed at all. That differs from a result holding
        // just the id group, where the resume goes ahead and unusable flags or modes are left out.
        std::optional<ResumeArgs> out;
    };
    // Each agent has its own spelling and its own tolerance. For cursor, --plan followed by --mode
    // ask yields just --mode ask, -f and --yolo merge into one --force, and --mode=edit is
    // dropped. gemini takes auto_edit, while qwen drops it and wants auto-edit. For pi, a flag
    // value that is missing, starts with a hyphen or holds a space refuses the whole resume. A
    // claude transcript path that is absolute but missing also refuses it, whereas a relative one
    // is ignored.
    const std::vector<Case> cases = {
        {report("claude", "c1", {}, "acceptEdits"),
         ResumeArgs{"claude", {{"--resume", "c1"}, {"--permission-mode", "acceptEdits"}}}},
        {report("claude", "c1", {}, "bypassPermissions"),
         ResumeArgs{"claude", {{"--resume", "c1"}, {"--dangerously-skip-permissions"}}}},
        {report("claude", "c1", {}, "manual"),
         ResumeArgs{"claude", {{"--resume", "c1"}, {"--permission-mode", "manual"}}}},
        {report("grok", "g1", {}, "manual"), ResumeArgs{"grok", {{"--resume", "g1"}}}},
        {report("grok", "g1", {}, "plan"), ResumeArgs{"grok", {{"--resume", "g1"}, {"--permission-mode", "plan"}}}},
        {report("codex", "x1", {}, "bypassPermissions"),
         ResumeArgs{"codex", {{"resume", "x1"}, {"--dangerously-bypass-approvals-and-sandbox"}}}},
        {report("codex", "x1", {}, "default"), ResumeArgs{"codex", {{"resume", "x1"}}}},
        {report("cursor", "k", {"--plan", "--mode", "ask"}),
         ResumeArgs{"cursor-agent", {{"--resume", "k"}, {"--mode", "ask"}}}},
        {report("cursor", "k", {"-f", "--yolo"}), ResumeArgs{"cursor-agent", {{"--resume", "k"}, {"--force"}}}},
        {report("cursor", "k", {"--mode=edit"}), ResumeArgs{"cursor-agent", {{"--resume", "k"}}}},
        {report("cursor", "k", {"--mode"}), ResumeArgs{"cursor-agent", {{"--resume", "k"}}}},
        {report("cursor", "k", {"--force=1", "--sandbox", "enabled"}),
         ResumeArgs{"cursor-agent", {{"--resume", "k"}, {"--sandbox", "enabled"}}}},
        {report("gemini", "g", {"--approval-mode=auto_edit"}),
         ResumeArgs{"gemini", {{"--resume", "g"}, {"--approval-mode", "auto_edit"}}}},
        {report("qwen", "q", {"--approval-mode=auto_edit"}), ResumeArgs{"qwen", {{"--resume", "q"}}}},
        {report("qwen", "q", {"--approval-mode", "auto-edit", "-y"}),
         ResumeArgs{"qwen", {{"--resume", "q"}, {"--approval-mode", "auto-edit"}, {"--yolo"}}}},
        {report("copilot", "p", {}, "bypassPermissions"), ResumeArgs{"copilot", {{"--session-id", "p"}}}},
        {report("opencode", "o"), ResumeArgs{"opencode", {{"--session", "o"}}}},
        {report("pi", "p1", {"--tools", "read,bash", "--no-mcp"}, std::nullopt, session_file),
         ResumeArgs{"pi", {{"--session", session_file}, {"--tools", "read,bash"}, {"--no-mcp"}}}},
        {report("pi", "p1", {"--tools", "-x"}, std::nullopt, session_file), std::nullopt},
        {report("pi", "p1", {"--tools", "a b"}, std::nullopt, session_file), std::nullopt},
        {report("pi", "p1", {"--tools"}, std::nullopt, session_file), std::nullopt},
        {report("pi", "p1"), std::nullopt},                                   // no path
        {report("pi", "p1", {}, std::nullopt, "rel/s.jsonl"), std::nullopt},  // relative
        {report("pi", "p1", {}, std::nullopt, session_file + ".gone"), std::nullopt},
        {report("claude", "c1", {}, std::nullopt, "rel/t.jsonl"), ResumeArgs{"claude", {{"--resume", "c1"}}}},
        {report("claude", "c1", {}, std::nullopt, "/no/such/t.jsonl"), std::nullopt},
        {report("shell", "shell"), std::nullopt},
        {report("claude", "-rf"), std::nullopt},
        {report("claude", "a b"), std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto got = resume_args(cases[i].in);
        // Presence is compared first and ends the test on a mismatch, so the expected value can be
        // dereferenced below whenever got holds one.
        ASSERT_EQ(got.has_value(), cases[i].out.has_value()) << i;
        if (!got) continue;
        EXPECT_EQ(got->program, cases[i].out->program) << i;
        EXPECT_EQ(got->groups, cases[i].out->groups) << i;
    }
}

// The limit is 32 words, counted before repeats are merged: 32 copies of --no-mcp give one group,
// and a 33rd copy goes over although the merged result would be the same.
TEST(SessionResume, FlagWordLimit) {
    std::vector<std::string> words(32, "--no-mcp");
    EXPECT_EQ(launch_flags("pi", words), (std::optional<Groups>(Groups{{"--no-mcp"}})));
    words.push_back("--no-mcp");
    EXPECT_EQ(launch_flags("pi", words), std::nullopt);
    std::vector<std::string> cursor(33, "--force");
    // Going over the limit costs cursor its flags but still gives a present, empty list, where pi
    // gets no value. This matches the two agents' handling of bad flags in GroupsPerAgent.
    EXPECT_EQ(launch_flags("cursor", cursor), std::optional<Groups>(Groups{}));
    cursor.pop_back();
    EXPECT_EQ(launch_flags("cursor", cursor), std::optional<Groups>(Groups{{"--force"}}));
}

// The result is an index into the arguments of the CLI. It is 0 when the program itself is the
// agent, compared by file name without regard to case or .exe. It is 1 when node or bun runs the
// agent's script, because the first argument is then the script path.
TEST(SessionResume, WhereAnAgentsArgumentsBegin) {
    using launch_profiles::ProfileCli;
    struct Case {
        std::string agent_program;
        ProfileCli cli;
        std::optional<std::size_t> start;
    };
    // A runtime counts only if its script path names the agent's package: node without arguments,
    // or with /x/other/cli.js, gives no index, and neither does python3 even with codex in the
    // path.
    const std::vector<Case> cases = {
        {"claude", {"/usr/bin/CLAUDE.exe", {}}, 0},
        {"claude", {"node", {"/x/node_modules/@anthropic-ai/Claude-Code/cli.js", "-c"}}, 1},
        {"claude", {"/usr/bin/bun", {"/x/claude-code/cli.js"}}, 1},
        {"claude", {"node", {}}, std::nullopt},
        {"claude", {"node", {"/x/other/cli.js"}}, std::nullopt},
        {"codex", {"python3", {"/x/codex/cli.js"}}, std::nullopt},
        {"cursor-agent", {"cursor-agent", {}}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(agent_args_start(c.agent_program, c.cli), c.start) << c.cli.program;
}

// Single quotes keep text such as $(x) literal, so what remains is how each shell writes a quote
// inside them. Posix closes the string, adds an escaped quote and reopens it; PowerShell doubles
// the quote; fish puts a backslash before both quotes and backslashes.
TEST(SessionResume, QuotingAndCommandLines) {
    struct Case {
        std::string word;
        Quoting quoting;
        std::string quoted;
    };
    // The bytes E2 80 99 are the curly quote U+2019, which PowerShell also reads as a single
    // quote, so it is doubled there and left alone for Posix. The literals are split before "b"
    // because b is a hex digit and would otherwise become part of the escape.
    const std::vector<Case> cases = {
        {"it's", Quoting::Posix, R"('it'\''s')"},
        {"it's", Quoting::PowerShell, "'it''s'"},
        {"a\xE2\x80\x99"
         "b",
         Quoting::PowerShell,
         "'a\xE2\x80\x99\xE2\x80\x99"
         "b'"},
        {"a\xE2\x80\x99"
         "b",
         Quoting::Posix,
         "'a\xE2\x80\x99"
         "b'"},
        {R"(a\'b)", Quoting::Fish, R"('a\\\'b')"},
        {"$(x)", Quoting::Fish, "'$(x)'"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.word, c.quoting), c.quoted) << c.word;

    // The conversation id is quoted for the shell, while flags and their values are written bare.
    // Those values come from what resume_args let through, such as the mode acceptEdits.
    EXPECT_EQ(resume(report("claude", "c1", {}, "acceptEdits"), Quoting::Posix),
              "claude --resume 'c1' --permission-mode acceptEdits");
    EXPECT_EQ(resume(report("gemini", "g", {"--approval-mode", "auto_edit"}), Quoting::Posix),
              "gemini --resume 'g' --approval-mode auto_edit");
    EXPECT_EQ(resume(report("qwen", "q", {"--approval-mode", "yolo"}), Quoting::PowerShell),
              "qwen --resume 'q' --approval-mode yolo");
    // A report without a resumable agent gives no command line, just as resume_args gives no
    // arguments for it.
    EXPECT_EQ(resume(report("shell", "shell"), Quoting::Posix), std::nullopt);
}

}  // namespace terminal_session_resume_test
