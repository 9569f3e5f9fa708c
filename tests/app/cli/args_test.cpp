/*
 * Checks the command line's grammar and the step that makes its paths absolute. parse yields help,
 * version, a Request or an error, and describe flattens that into one line of text, so the grammar
 * can be tested as a table. Request::resolve is tested against real folders, because its answer
 * depends on what exists on disk.
 */
#include "app/cli/args.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.hpp"

namespace app_cli_args_test {

using launch_requests::args::HelpWanted;
using launch_requests::args::Parsed;
using launch_requests::args::Request;
using launch_requests::args::VersionWanted;

namespace {

// The error is tested first, since a failed result has no variant to look into. With help and
// version ruled out, std::get expects a Request and would throw for anything else. A missing field
// prints as -, and settings gets brackets so that a bare --settings, shown as [], differs from
// none at all.
std::string describe(const Result<Parsed>& parsed) {
    if (!parsed) return "error: " + parsed.error();
    if (std::holds_alternative<HelpWanted>(*parsed)) return "help";
    if (std::holds_alternative<VersionWanted>(*parsed)) return "version";
    const auto& r = std::get<Request>(*parsed);
    std::string out = "path=" + r.path.value_or("-") + " terminal=" + (r.terminal ? "1" : "0") +
                      " agent=" + r.agent.value_or("-") + " panel=" + r.panel.value_or("-") +
                      " settings=" + (r.settings ? "[" + *r.settings + "]" : "-");
    return out;
}

}  // namespace

TEST(CommandLine, Grammar) {
    // The two lengths straddle the limit: 64 characters are accepted as an agent name and 65 are
    // refused.
    const std::string agent64(64, 'a');
    const std::string agent65(65, 'a');
    // Arguments are read from left to right and the first decisive one wins: --version before
    // --bogus gives the version, while --bogus before --help gives the error. The same panel may
    // be repeated but a different second one is refused, whereas a later --agent replaces an
    // earlier one. After --, even -t is a path.
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{}, "path=- terminal=0 agent=- panel=- settings=-"},
        {{"-V"}, "version"},
        {{"-v"}, "version"},
        {{"--version", "--bogus"}, "version"},
        {{"-h"}, "help"},
        {{"--help=x"}, "error: --help does not take a value."},
        {{"--terminal=yes"}, "error: --terminal does not take a value."},
        {{"a", "b"}, "error: Only one path can be opened at a time (got 'b')."},
        {{"--bogus", "--help"}, "error: Unknown option '--bogus'. Run quillmark --help."},
        {{"--help", "--bogus"}, "help"},
        {{"--", "-t"}, "path=-t terminal=0 agent=- panel=- settings=-"},
        {{"", "-t"}, "path= terminal=1 agent=- panel=- settings=-"},
        {{"---git"}, "path=- terminal=0 agent=- panel=git settings=-"},
        {{"-git"}, "error: Unknown option '-git'. Run quillmark --help."},
        {{"--git", "--git"}, "path=- terminal=0 agent=- panel=git settings=-"},
        {{"--git", "--files"}, "error: Choose one panel: --files, --git or --calendar."},
        {{"--agent="}, "error: '' is not an agent CLI name."},
        {{"-a", "--git"}, "error: --agent needs a CLI name, such as --agent claude."},
        {{"-a"}, "error: --agent needs a CLI name, such as --agent claude."},
        {{"-a", agent64}, "path=- terminal=0 agent=" + agent64 + " panel=- settings=-"},
        {{"-a", agent65}, "error: '" + agent65 + "' is not an agent CLI name."},
        {{"--agent=c1_a.b-x"}, "path=- terminal=0 agent=c1_a.b-x panel=- settings=-"},
        {{"--agent=_x"}, "error: '_x' is not an agent CLI name."},
        {{"-a", "codex", "--agent", "claude"}, "path=- terminal=0 agent=claude panel=- settings=-"},
        {{"--settings"}, "path=- terminal=0 agent=- panel=- settings=[]"},
        {{"--settings="}, "path=- terminal=0 agent=- panel=- settings=[]"},
        {{"--settings=plugins"}, "path=- terminal=0 agent=- panel=- settings=[plugins]"},
        {{"--settings=a/b"}, "error: 'a/b' is not a Settings page."},
        {{"~/app", "-t", "--calendar"}, "path=~/app terminal=1 agent=- panel=calendar settings=-"},
    };
    for (const auto& c : cases) {
        std::string joined;
        // Brackets keep the boundaries between arguments visible in a failure message.
        for (const auto& a : c.args) joined += "[" + a + "]";
        EXPECT_EQ(describe(launch_requests::args::parse(c.args)), c.expected) << joined;
    }
}

TEST(CommandLine, ResolveMakesPathsAbsoluteAndRequiresThem) {
    testing_shell::TempDir dir;
    namespace fs = std::filesystem;
    fs::path home = dir.path() / "home";
    fs::path work = dir.path() / "work";
    fs::create_directories(home / "app");
    // A folder really named ~x shows that ~ means the home folder when it stands alone or before a
    // slash; ~x is an ordinary name relative to work.
    fs::create_directories(work / "~x");
    // The link exists but its target does not, so resolve must follow links when it checks for
    // existence.
    fs::create_symlink(dir.path() / "missing", work / "dangling");

    // Without a path the result has none either, unless terminal is set, which makes the working
    // folder the path. Surplus .. steps stop at the root, and errors quote the path as it was
    // typed, not its absolute form.
    struct Case {
        std::optional<std::string> path;
        bool terminal;
        std::string expected;  // the resolved path, "none", or "error: ..."
    } cases[] = {
        {std::nullopt, false, "none"},
        {std::nullopt, true, work.string()},
        {"~", false, home.string()},
        {"~/app", false, (home / "app").string()},
        {"~x", false, (work / "~x").string()},
        {"./~x/../~x/.", false, (work / "~x").string()},
        {"../../../../../../../../../..", false, "/"},
        {"dangling", false, "error: No such file or folder: dangling"},
        {"nothing-here", false, "error: No such file or folder: nothing-here"},
    };
    for (const auto& c : cases) {
        Request request;
        request.path = c.path;
        request.terminal = c.terminal;
        auto resolved = request.resolve(work, home);
        std::string got = !resolved ? "error: " + resolved.error() : resolved->path.value_or("none");
        EXPECT_EQ(got, c.expected) << c.path.value_or("(no path)");
    }
}

}  // namespace app_cli_args_test
