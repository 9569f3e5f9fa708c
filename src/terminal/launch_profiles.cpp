/*
 * Turns a launch profile into the program and arguments that start a terminal, and reads such
 * command lines back. resolve_terminal_profile checks the profile, finds its executable and, when
 * a shell is chosen, wraps the command with host_command. profile_cli undoes the wrapping, both
 * for the "-c" form and for the PowerShell form with an encoded script; host_args and
 * with_cli_args build on it to return the host's own arguments or to exchange those of the CLI.
 * The layout host_command writes and the offsets the readers use must change together.
 */
#include "terminal/launch_profiles.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "integrations/ai_cli.hpp"
#include "integrations/ai_runtime.hpp"
#include "integrations/cli_catalog.hpp"
#include "integrations/cli_paths.hpp"
#include "support/ascii.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace launch_profiles {
namespace {

// Must occur in the script: script_with uses the position found without checking it.
constexpr std::string_view PAYLOAD = "__PAYLOAD__";
// The name and argument lengths are counted in bytes, not characters.
constexpr std::size_t MAX_NAME = 128;
constexpr std::size_t MAX_ARGS = 256;
constexpr std::size_t MAX_ARG = 16384;
// Must stay the exact text in front of the placeholder, since powershell_cli finds the payload by
// it.
constexpr std::string_view PAYLOAD_OPENER = "FromBase64String('";

// Runs in a child scope so the shell left open keeps the user's settings. PowerShell 5's native
// argument binder drops empty strings and embedded quotes, so the arguments are joined here by the
// Windows C runtime's quoting rules and handed over as one text.
constexpr std::string_view POWERSHELL_SCRIPT =
    "& {\r\n"
    "$ErrorActionPreference = 'Stop'\r\n"
    "if (-not ('QuillmarkArgv' -as [type])) {\r\n"
    "Add-Type -TypeDefinition @'\r\n"
    "using System.Text;\r\n"
    "public static class QuillmarkArgv {\r\n"
    "    public static string Quote(string value) {\r\n"
    "        var builder = new StringBuilder(\"\\\"\");\r\n"
    "        int backslashes = 0;\r\n"
    "        foreach (char c in value) {\r\n"
    "            if (c == '\\\\') { backslashes++; continue; }\r\n"
    "            if (c == '\"') builder.Append('\\\\', backslashes * 2 + 1).Append('\"');\r\n"
    "            else builder.Append('\\\\', backslashes).Append(c);\r\n"
    "            backslashes = 0;\r\n"
    "        }\r\n"
    "        return builder.Append('\\\\', backslashes * 2).Append('\"').ToString();\r\n"
    "    }\r\n"
    "    public static string Join(string[] values) {\r\n"
    "        var quoted = new string[values.Length];\r\n"
    "        for (int i = 0; i < values.Length; i++) quoted[i] = Quote(values[i]);\r\n"
    "        return string.Join(\" \", quoted);\r\n"
    "    }\r\n"
    "}\r\n"
    "'@\r\n"
    "}\r\n"
    "$launch = [Text.Encoding]::UTF8.GetString([Convert]::FromBase64String('__PAYLOAD__')) | ConvertFrom-Json\r\n"
    "$info = New-Object System.Diagnostics.ProcessStartInfo\r\n"
    "$info.FileName = $launch.program\r\n"
    "$info.Arguments = [QuillmarkArgv]::Join([string[]]@($launch.args))\r\n"
    "$info.UseShellExecute = $false\r\n"
    "$process = [System.Diagnostics.Process]::Start($info)\r\n"
    "$process.WaitForExit()\r\n"
    "$global:LASTEXITCODE = $process.ExitCode\r\n"
    "$process.Dispose()\r\n"
    "}\r\n";

// Drops a CR just where an LF follows, so scripts with either line ending compare equal. A lone CR
// stays and counts as a difference.
std::string without_cr(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

bool standard_padded_base64(std::string_view text) {
    if (text.size() % 4 != 0) return false;
    // At most two "=" are set aside and the rest must be alphabet characters, so padding elsewhere
    // fails. For "QQ==" the pad is 2 and "QQ" is checked. Empty text passes here, but parse_record
    // then rejects the empty record.
    std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    return std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(pad), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    });
}

std::optional<std::string> strict_base64(std::string_view text) {
    if (!standard_padded_base64(text)) return std::nullopt;
    auto bytes = base64::decode(text);
    if (!bytes) return std::nullopt;
    return std::move(bytes).value();
}

// A launch record: exactly "program" (text) and "args" (list of text).
std::optional<ProfileCli> parse_record(std::string_view text) {
    auto value = json::Value::parse(text, nullptr, false);
    // Invalid JSON gives a discarded value, which is no object, so this check covers it too. Size
    // 2 together with both keys found below rules out extra members.
    if (!value.is_object() || value.size() != 2) return std::nullopt;
    auto program = value.find("program");
    auto args = value.find("args");
    if (program == value.end() || !program->is_string() || args == value.end() || !args->is_array())
        return std::nullopt;
    ProfileCli cli{program->get<std::string>(), {}};
    for (const auto& arg : *args) {
        if (!arg.is_string()) return std::nullopt;
        cli.args.push_back(arg.get<std::string>());
    }
    return cli;
}

std::string script_with(std::string_view payload) {
    std::string script(POWERSHELL_SCRIPT);
    script.replace(script.find(PAYLOAD), PAYLOAD.size(), payload);
    return script;
}

std::optional<ProfileCli> powershell_cli(const std::vector<std::string>& args, std::size_t at) {
    // The script is the argument after the flag, so a flag at the very end has nothing to read.
    if (at + 1 >= args.size()) return std::nullopt;
    auto script = decoded_cli(args[at + 1]);
    if (!script) return std::nullopt;
    std::size_t open = script->find(PAYLOAD_OPENER);
    if (open == std::string::npos) return std::nullopt;
    std::size_t from = open + PAYLOAD_OPENER.size();
    // The payload runs to the next single quote, a character base64 does not contain.
    std::size_t close = script->find('\'', from);
    if (close == std::string::npos) return std::nullopt;
    std::string payload = script->substr(from, close - from);
    // The template filled with this payload must give the same script, apart from line endings. A
    // script that merely contains a similar base64 call is therefore not read as a profile launch.
    if (without_cr(*script) != without_cr(script_with(payload))) return std::nullopt;
    auto record = strict_base64(payload);
    if (!record) return std::nullopt;
    return parse_record(*record);
}

// host_command writes the first wrapper; command lines with the second are recognised as well.
bool is_wrapper(std::string_view arg) { return arg == SH_WRAPPER || arg == MSYS_WRAPPER; }

// Where "-c" stands in a wrapped command line, or nothing.
std::optional<std::size_t> wrapper_index(const std::vector<std::string>& args) {
    auto c = std::find(args.begin(), args.end(), "-c");
    if (c == args.end()) return std::nullopt;
    std::size_t at = static_cast<std::size_t>(c - args.begin());
    // Behind "-c" stand the wrapper, the shell path, the program and then its arguments. For -l -c
    // WRAPPER /bin/bash codex x the result is 1, the program is at 4 and its arguments start at 5.
    // The size check guarantees that the program is there.
    if (at + 3 >= args.size() || !is_wrapper(args[at + 1])) return std::nullopt;
    return at;
}

bool valid_profile(const LaunchProfile& profile) {
    // An empty name and one of white space alone both give npos here.
    if (profile.name.find_first_not_of(" \t\r\n\f\v") == std::string::npos || profile.name.size() > MAX_NAME ||
        profile.args.size() > MAX_ARGS)
        return false;
    return std::all_of(profile.args.begin(), profile.args.end(), [](const std::string& arg) {
        // A NUL is refused because an argument passed on as a C string would end there.
        return arg.size() <= MAX_ARG && arg.find('\0') == std::string::npos;
    });
}

[[noreturn]] void unknown_field(const std::string& key, std::string_view expected) {
    throw json::DecodeError("unknown field `" + key + "`, expected " + std::string(expected));
}

void expect_length(const json::Value& value, std::size_t n, std::string_view name) {
    if (value.size() != n)
        throw json::DecodeError("invalid length " + std::to_string(value.size()) + ", expected struct " +
                                std::string(name) + " with " + std::to_string(n) + " elements");
}

}  // namespace

void from_json(const nlohmann::json& value, ShellHost& out) {
    // Two shapes are accepted: an array with the values in field order, which must have the exact
    // length, or an object with named fields.
    if (value.is_array()) {
        expect_length(value, 2, "ShellHost");
        out = {json::decode<std::string>(value[0]), json::decode<std::vector<std::string>>(value[1])};
        return;
    }
    json::expect_object(value, "ShellHost");
    for (const auto& [key, _] : value.items())
        if (key != "path" && key != "args") unknown_field(key, "`path` or `args`");
    out = {json::field<std::string>(value, "path"), json::field<std::vector<std::string>>(value, "args")};
}

void from_json(const nlohmann::json& value, LaunchProfile& out) {
    if (value.is_array()) {
        expect_length(value, 5, "LaunchProfile");
        out = {json::decode<std::string>(value[0]), json::decode<std::string>(value[1]),
               json::decode<std::string>(value[2]), json::decode<std::vector<std::string>>(value[3]),
               json::decode<std::optional<ShellHost>>(value[4])};
        return;
    }
    json::expect_object(value, "LaunchProfile");
    static constexpr std::array KEYS = {"id", "name", "program", "args", "shell"};
    // Unknown keys are refused before the fields are read. Otherwise a misspelled "shell", which
    // is optional, would pass as a profile without a shell.
    for (const auto& [key, _] : value.items())
        if (std::find(KEYS.begin(), KEYS.end(), key) == KEYS.end())
            unknown_field(key, "one of `id`, `name`, `program`, `args`, `shell`");
    out = {json::field<std::string>(value, "id"), json::field<std::string>(value, "name"),
           json::field<std::string>(value, "program"), json::field<std::vector<std::string>>(value, "args"),
           json::optional_field<ShellHost>(value, "shell")};
}

void to_json(nlohmann::ordered_json& out, const ResolvedTerminalLaunch& value) {
    out = nlohmann::ordered_json{{"shellPath", value.shell_path}, {"shellArgs", value.shell_args}};
}

Result<ResolvedTerminalLaunch> resolve_terminal_profile(LaunchProfile profile) {
    if (!valid_profile(profile)) return fail("Use a profile name and at most 256 valid literal arguments.");
    std::string program = TRY(cli_paths::normalize(profile.program));
    std::filesystem::path path = program;
    // A bare name or relative path is looked up as a program; an absolute path goes straight to
    // resolve_program.
    if (!path.is_absolute()) {
        auto found = cli_catalog::find_program(program);
        if (!found) return fail("CLI executable not found. Check the profile path.");
        path = std::move(*found);
    }
    std::filesystem::path resolved = TRY(cli_catalog::resolve_program(path));
    AiRuntime runtime{resolved.string(), ""};
    TRY(runtime.validate("codex"));
    child_process::Command command = TRY(ai_cli::command(resolved));
    std::vector<std::string> args;
    // The command's own arguments go first, ahead of the profile's. They belong to
    // command.program, so the two must be taken from the same command.
    for (const auto& arg : command.args) args.push_back(utf8::lossy(arg));
    for (const auto& arg : profile.args) args.push_back(utf8::lossy(arg));
    std::string launch_program = utf8::lossy(command.program);
    // Without a shell the CLI itself is the terminal's program, and no wrapper is added.
    if (!profile.shell) return ResolvedTerminalLaunch{launch_program, args};

    std::string shell = TRY(cli_paths::normalize(profile.shell->path));
    std::error_code ec;
    // valid_profile looks at the CLI's arguments, not the shell's, so those are checked for NUL
    // here.
    bool nul = std::any_of(profile.shell->args.begin(), profile.shell->args.end(),
                           [](const std::string& arg) { return arg.find('\0') != std::string::npos; });
    // The error_code overload returns false for a path that cannot be examined instead of
    // throwing.
    if (!std::filesystem::is_regular_file(shell, ec) || nul) return fail("The selected shell is no longer installed.");
    std::string host = program_stem(shell);
    // These hosts take the "-c" form that host_command builds; other stems are refused.
    if (host != "sh" && host != "zsh" && host != "bash")
        return fail("Unsupported profile host. Choose Direct, PowerShell, bash, zsh or sh for this platform.");
    return ResolvedTerminalLaunch{shell, host_command(shell, profile.shell->args, launch_program, args)};
}

std::string_view powershell_template() { return POWERSHELL_SCRIPT; }

std::vector<std::string> host_command(const std::string& shell_path, const std::vector<std::string>& shell_args,
                                      const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> out = shell_args;
    // sh takes the words after the "-c" text as $0, $1 and so on, so the shell path becomes $0,
    // the program $1 and its arguments follow. They stay separate words, and no quoting is done
    // here.
    out.insert(out.end(), {"-c", std::string(SH_WRAPPER), shell_path, program});
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

std::optional<std::size_t> encoded_index(const std::vector<std::string>& args) {
    // PowerShell parameter names ignore case, so the flag is compared that way. The first match
    // counts.
    for (std::size_t i = 0; i < args.size(); ++i)
        if (ascii::iequals(args[i], "-EncodedCommand")) return i;
    return std::nullopt;
}

std::optional<std::string> decoded_cli(std::string_view base64_text) {
    auto bytes = strict_base64(base64_text);
    if (!bytes) return std::nullopt;
    // PowerShell's encoded command is base64 over UTF-16LE text, hence the second decoding.
    return utf8::from_utf16le(*bytes);
}

std::optional<ProfileCli> profile_cli(const std::string& program, const std::vector<std::string>& args) {
    // Once the flag is present the result rests on the script alone: one that cannot be read gives
    // nothing, with no fallback to the other forms.
    if (auto at = encoded_index(args)) return powershell_cli(args, *at);
    // No "-c" and no encoded script means a direct launch, so the command is already the CLI.
    if (std::find(args.begin(), args.end(), "-c") == args.end()) return ProfileCli{program, args};
    auto at = wrapper_index(args);
    // A "-c" without a known wrapper behind it, as in -c ls, gives nothing.
    if (!at) return std::nullopt;
    return ProfileCli{args[*at + 3], {args.begin() + static_cast<std::ptrdiff_t>(*at + 4), args.end()}};
}

std::optional<std::vector<std::string>> host_args(const std::string& program, const std::vector<std::string>& args) {
    if (!profile_cli(program, args)) return std::nullopt;
    std::optional<std::size_t> at = encoded_index(args);
    if (!at) at = wrapper_index(args);
    // A direct launch is a valid CLI but has no host, so it also gives nothing.
    if (!at) return std::nullopt;
    // Everything before the flag belongs to the host: -l in the example of wrapper_index.
    return std::vector<std::string>(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(*at));
}

std::optional<std::vector<std::string>> with_cli_args(const std::string& program, const std::vector<std::string>& args,
                                                      const std::vector<std::string>& cli_args) {
    auto cli = profile_cli(program, args);
    if (!cli) return std::nullopt;
    if (auto at = encoded_index(args)) {
        // Copies up to and including the flag; the old script at the next index is replaced, and
        // what follows it is appended below.
        std::vector<std::string> out(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(*at + 1));
        // Exactly these two members, since parse_record refuses a record with more. The program
        // stays the one read from the old script.
        std::string record = json::text(json::Value{{"args", cli_args}, {"program", cli->program}});
        // Reverses the steps of powershell_cli: the record becomes base64 and is put into the
        // script, which becomes UTF-16LE and then base64 again.
        out.push_back(base64::encode(utf8::to_utf16le(script_with(base64::encode(record)))));
        // Index + 2 is at most the size, because profile_cli succeeded and so a script follows the
        // flag.
        out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(*at + 2), args.end());
        return out;
    }
    if (auto at = wrapper_index(args)) {
        // Keeps the four words from "-c" to the program and drops the old CLI arguments after
        // them.
        std::vector<std::string> out(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(*at + 4));
        out.insert(out.end(), cli_args.begin(), cli_args.end());
        return out;
    }
    // In a direct launch the whole list belongs to the CLI, so the new list replaces it.
    return cli_args;
}

std::string program_stem(std::string_view path) {
    // stem drops the folder and the last extension: /opt/Zsh.exe gives Zsh, and then zsh after the
    // ASCII lower-casing.
    std::string stem = std::filesystem::path(path).stem().string();
    for (auto& c : stem)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return stem;
}

}  // namespace launch_profiles
