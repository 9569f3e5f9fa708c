// Launch profiles: the host command line made for sh, zsh and bash, and the recognisers of the three
// wrapper forms.

#include "terminal/launch_profiles.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/encoding.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"
#include "temp_dir.hpp"

namespace terminal_launch_profiles_test {

using namespace launch_profiles;
using Args = std::vector<std::string>;

namespace {

// PowerShell's -EncodedCommand takes base64 over UTF-16LE text, not over UTF-8.
std::string encode_script(std::string_view script) { return base64::encode(utf8::to_utf16le(script)); }

std::string powershell_with(const std::string& record_json) {
    std::string script(powershell_template());
    // 11 is the length of "__PAYLOAD__". The record goes in as base64, which has no quote
    // characters and so cannot end the quoted string around it.
    script.replace(script.find("__PAYLOAD__"), 11, base64::encode(record_json));
    return script;
}

}  // namespace

// The recognisers compare scripts with these wrappers, so a changed byte would leave command lines
// made earlier unrecognised.
TEST(LaunchProfiles, WrappersAreTheirExactBytes) {
    EXPECT_EQ(SH_WRAPPER.size(), 69u);
    EXPECT_EQ(MSYS_WRAPPER.size(), 104u);
    std::string_view script = powershell_template();
    auto opener = script.find("FromBase64String('");
    ASSERT_NE(opener, std::string_view::npos);
    // A second opener would make it unclear where the payload starts.
    EXPECT_EQ(script.find("FromBase64String('", opener + 1), std::string_view::npos);
    // 18 is the length of the opener, and 12 covers the placeholder and its closing quote.
    EXPECT_EQ(script.substr(opener + 18, 12), "__PAYLOAD__'");
}

TEST(LaunchProfiles, ShHostRoundTripsThroughTheRecognisers) {
    Args host = host_command("/bin/bash", {"-l"}, "/opt/claude", {"--model", "x"});
    // After "-c" and the script, sh takes the next argument as $0, here the shell's own path; the
    // program and its arguments follow as $1 onwards.
    EXPECT_EQ(host, (Args{"-l", "-c", std::string(SH_WRAPPER), "/bin/bash", "/opt/claude", "--model", "x"}));
    EXPECT_EQ(profile_cli("/bin/bash", host), (ProfileCli{"/opt/claude", {"--model", "x"}}));
    // What stands before "-c" belongs to the host shell, not to the CLI.
    EXPECT_EQ(host_args("/bin/bash", host), Args{"-l"});
    EXPECT_EQ(with_cli_args("/bin/bash", host, {"--resume", "abc"}),
              (Args{"-l", "-c", std::string(SH_WRAPPER), "/bin/bash", "/opt/claude", "--resume", "abc"}));

    Args msys{"-c", std::string(MSYS_WRAPPER), "bash.exe", "codex", "-a"};
    EXPECT_EQ(profile_cli("bash.exe", msys), (ProfileCli{"codex", {"-a"}}));
    // An empty list means a host without arguments of its own; a command line with no wrapper
    // gives nullopt instead, as the next test shows.
    EXPECT_EQ(host_args("bash.exe", msys), Args{});
}

TEST(LaunchProfiles, OtherCommandLines) {
    struct Case {
        Args args;
        std::optional<ProfileCli> cli;
    };
    // The wrapper needs at least two arguments after it, one for $0 and one for the program, so
    // "/bin/sh" alone is refused and "/bin/sh", "p" is enough.
    const std::vector<Case> cases = {
        {{"--resume", "x"}, ProfileCli{"prog", {"--resume", "x"}}},                    // no wrapper: itself
        {{"-c", "echo hi"}, std::nullopt},                                             // another script
        {{"-c", std::string(SH_WRAPPER), "/bin/sh"}, std::nullopt},                    // too few after the wrapper
        {{"-l", "-c", std::string(SH_WRAPPER), "/bin/sh", "p"}, ProfileCli{"p", {}}},  // just enough
        {{"-EncodedCommand"}, std::nullopt},
        {{"-encodedcommand", "bm90IGJhc2U2NA"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(profile_cli("prog", c.args), c.cli) << c.args.size();
    EXPECT_EQ(host_args("prog", {"--resume", "x"}), std::nullopt);
    // Without a wrapper the program is run directly, so the whole argument list is replaced. A
    // foreign "-c" script has no known place for the arguments and gives nullopt.
    EXPECT_EQ(with_cli_args("prog", {"a"}, {"b", "c"}), (Args{"b", "c"}));
    EXPECT_EQ(with_cli_args("prog", {"-c", "echo"}, {"b"}), std::nullopt);
}

TEST(LaunchProfiles, PowerShellFormIsRecognisedOnlyAsMade) {
    std::string script = powershell_with(R"({"args":["--model","x"],"program":"C:\\t\\claude.exe"})");
    // The switch is matched without regard to case, and other switches may stand on both sides of
    // the script.
    Args args{"-NoLogo", "-encodedCOMMAND", encode_script(script), "-NoExit"};
    // The index is that of the switch; the script itself is the argument after it.
    ASSERT_EQ(encoded_index(args), 1u);
    EXPECT_EQ(profile_cli("pwsh", args), (ProfileCli{"C:\\t\\claude.exe", {"--model", "x"}}));
    // Only what comes before the switch is returned, so "-NoExit" is left out here, although
    // with_cli_args keeps it.
    EXPECT_EQ(host_args("pwsh", args), Args{"-NoLogo"});

    // LF line ends are the same script; any other difference is not.
    std::string lf = script;
    std::erase(lf, '\r');
    EXPECT_TRUE(profile_cli("pwsh", {"-EncodedCommand", encode_script(lf)}).has_value());
    std::string changed = script;
    // 6 is the length of 'Stop' with its quotes. The script still carries a valid record, so only
    // the comparison with the template can refuse it.
    changed.replace(changed.find("'Stop'"), 6, "'Continue'");
    EXPECT_EQ(profile_cli("pwsh", {"-EncodedCommand", encode_script(changed)}), std::nullopt);
    // A record with another key, or one that is not the strict form, is refused.
    EXPECT_EQ(
        profile_cli("pwsh", {"-EncodedCommand", encode_script(powershell_with(R"({"args":[],"program":"p","x":1})"))}),
        std::nullopt);
    EXPECT_EQ(profile_cli("pwsh", {"-EncodedCommand", encode_script(powershell_with(R"({"args":[1],"program":"p"})"))}),
              std::nullopt);
    // Odd byte counts and lone surrogates are no UTF-16 text.
    EXPECT_EQ(decoded_cli(base64::encode("abc")), std::nullopt);
    // The explicit length keeps the leading zero byte; read as little-endian, the two bytes are
    // the lone surrogate D800.
    EXPECT_EQ(decoded_cli(base64::encode(std::string("\x00\xD8", 2))), std::nullopt);
    // decoded_cli only undoes the encoding: text that is no profile script comes back as well, as
    // UTF-8.
    EXPECT_EQ(decoded_cli(base64::encode(utf8::to_utf16le("h\xC3\xA9 \xF0\x9F\x98\x80"))),
              "h\xC3\xA9 \xF0\x9F\x98\x80");

    // with_cli_args re-makes the script around the new record, keeping the other arguments.
    auto rewritten = with_cli_args("pwsh", args, {"--resume", "it's"});
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ((*rewritten)[0], "-NoLogo");
    EXPECT_EQ((*rewritten)[3], "-NoExit");
    // The apostrophe would end a quoted PowerShell string, but it survives because it travels
    // inside the base64 record.
    EXPECT_EQ(profile_cli("pwsh", *rewritten), (ProfileCli{"C:\\t\\claude.exe", {"--resume", "it's"}}));
    // Index 2 is the script, after "-NoLogo" and the switch.
    auto decoded = decoded_cli((*rewritten)[2]);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, powershell_with(R"({"args":["--resume","it's"],"program":"C:\\t\\claude.exe"})"));
}

TEST(LaunchProfiles, ProfileDecodesExactKeysOrAnArray) {
    // Turns whatever parsing or decoding throws into an error value, so the table below can
    // compare the exact message.
    auto decode = [](const char* text) -> Result<LaunchProfile> {
        try {
            return json::Value::parse(text).get<LaunchProfile>();
        } catch (const std::exception& e) {
            return fail(e.what());
        }
    };
    auto full = decode(R"({"id":"1","name":"n","program":"p","args":["a"],"shell":{"path":"/bin/sh","args":[]}})");
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->shell->path, "/bin/sh");
    // The array form lists the fields in order and needs all five, with null for no shell; the
    // object form may leave the shell out.
    auto array = decode(R"(["1","n","p",["a"],null])");
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_FALSE(array->shell.has_value());
    EXPECT_TRUE(decode(R"({"id":"1","name":"n","program":"p","args":[]})").has_value());

    struct Refusal {
        const char* text;
        const char* error;
    };
    const std::vector<Refusal> refusals = {
        {R"({"id":"1","name":"n","program":"p","args":[],"extra":1})",
         "unknown field `extra`, expected one of `id`, `name`, `program`, `args`, `shell`"},
        {R"({"id":"1","name":"n","args":[]})", "missing field `program`"},
        {R"({"id":"1","name":"n","program":"p","args":[],"shell":{"path":"/bin/sh"}})", "missing field `args`"},
        {R"({"id":"1","name":"n","program":"p","args":[],"shell":{"path":"/bin/sh","args":[],"env":{}}})",
         "unknown field `env`, expected `path` or `args`"},
        {R"(["1","n","p",["a"]])", "invalid length 4, expected struct LaunchProfile with 5 elements"},
    };
    // The messages are compared in full, including the order in which the expected fields are
    // listed.
    for (const auto& r : refusals) {
        auto decoded = decode(r.text);
        ASSERT_FALSE(decoded.has_value()) << r.text;
        EXPECT_EQ(decoded.error(), r.error);
    }
}

TEST(LaunchProfiles, ResolveChecksTheProfileThenFindsItsProgramAndHost) {
    testing_shell::TempDir dir;
    auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    auto claude = bin / "claude";
    std::ofstream(claude) << "#!/bin/sh\nexit 0\n";
    // Sets the execute bit, without which the file would not count as a program on PATH.
    std::filesystem::permissions(claude, std::filesystem::perms::owner_all);
    // An empty file that is not made executable, yet accepted below as a host: the name is matched
    // without case and the file only has to exist.
    auto upper_bash = dir.path() / "BASH";
    std::ofstream(upper_bash) << "";
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);

    auto profile = [&](std::string name, std::string program, Args args, std::optional<ShellHost> shell) {
        return LaunchProfile{"p1", std::move(name), std::move(program), std::move(args), std::move(shell)};
    };
    auto direct = resolve_terminal_profile(profile("Claude", "claude", {"--model", "x"}, std::nullopt));
    ASSERT_TRUE(direct.has_value()) << direct.error();
    // The bare name is looked up on PATH, and the full path found there is what gets started.
    EXPECT_EQ(direct->shell_path, claude.string());
    EXPECT_EQ(direct->shell_args, (Args{"--model", "x"}));
    // The blanks and quotes around the program are removed before the lookup; the CLI then becomes
    // an argument of the host shell.
    auto hosted =
        resolve_terminal_profile(profile("Claude", " 'claude' ", {"--model", "x"}, ShellHost{"/bin/bash", {"-l"}}));
    ASSERT_TRUE(hosted.has_value()) << hosted.error();
    EXPECT_EQ(hosted->shell_path, "/bin/bash");
    EXPECT_EQ(hosted->shell_args,
              (Args{"-l", "-c", std::string(SH_WRAPPER), "/bin/bash", claude.string(), "--model", "x"}));
    // 256 arguments is the last count accepted; the first refusal below has 257.
    EXPECT_TRUE(resolve_terminal_profile(profile("Many", "claude", Args(256, "a"), std::nullopt)).has_value());
    EXPECT_TRUE(
        resolve_terminal_profile(profile("Host", "claude", {}, ShellHost{upper_bash.string(), {}})).has_value());

    struct Refusal {
        LaunchProfile profile;
        std::string error;
    };
    const std::string bad_profile = "Use a profile name and at most 256 valid literal arguments.";
    // "Gone" is also named fish but gets the other message, so a missing file is reported before
    // the name is judged. The "Fish" row thus counts on /usr/bin/fish being there. Strings with a
    // zero byte are given their length, or they would end at it.
    const std::vector<Refusal> refusals = {
        {profile("Many", "claude", Args(257, "a"), std::nullopt), bad_profile},
        {profile("   ", "claude", {}, std::nullopt), bad_profile},
        {profile(std::string(129, 'n'), "claude", {}, std::nullopt), bad_profile},
        {profile("Long", "claude", {std::string(16385, 'a')}, std::nullopt), bad_profile},
        {profile("Nul", "claude", {std::string("a\0b", 3)}, std::nullopt), bad_profile},
        {profile("Quote", "'claude", {}, std::nullopt), "Remove incomplete quotes around the path."},
        {profile("Missing", "no-such-cli-here", {}, std::nullopt), "CLI executable not found. Check the profile path."},
        {profile("Fish", "claude", {}, ShellHost{"/usr/bin/fish", {}}),
         "Unsupported profile host. Choose Direct, PowerShell, bash, zsh or sh for this platform."},
        {profile("Gone", "claude", {}, ShellHost{"/no/such/fish", {}}), "The selected shell is no longer installed."},
        {profile("Nul host", "claude", {}, ShellHost{"/bin/bash", {std::string("a\0", 2)}}),
         "The selected shell is no longer installed."},
    };
    for (const auto& r : refusals) {
        auto resolved = resolve_terminal_profile(r.profile);
        ASSERT_FALSE(resolved.has_value()) << r.profile.name;
        EXPECT_EQ(resolved.error(), r.error) << r.profile.name;
    }
}

}  // namespace terminal_launch_profiles_test
