#pragma once
// Launch profiles: a program with literal arguments, run directly or inside a host shell through a
// short wrapper that hands over to an interactive shell when the program exits. The same module
// recognises such host command lines again, in three forms:
//   sh          <shell args> -c SH_WRAPPER <shell> <program> <args...>   (made here: sh, zsh, bash)
//   MSYS        <shell args> -c MSYS_WRAPPER <shell> <program> <args...> (recognised only)
//   PowerShell  <shell args> -EncodedCommand <Base64 of the UTF-16LE script> <more...> (re-made by
//               with_cli_args only; only a script this module made, byte for byte but for line ends,
//               is recognised)
// Recognisers never fail: they answer nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace launch_profiles {

inline constexpr std::string_view SH_WRAPPER =
    R"(program=$1; shift; trap : INT; "$program" "$@"; trap - INT; exec "$0")";
inline constexpr std::string_view MSYS_WRAPPER =
    R"(program=$1; shift; trap : INT; MSYS2_ARG_CONV_EXCL='*' "$program" "$@"; trap - INT; exec "$0" --login -i)";

struct ProfileCli {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const ProfileCli&) const = default;
};

struct ShellHost {
    std::string path;
    std::vector<std::string> args;
};

struct LaunchProfile {
    std::string id;
    std::string name;
    std::string program;
    std::vector<std::string> args;
    std::optional<ShellHost> shell;
};
// Exactly the listed keys (any other is refused), or an array of the values in order.
void from_json(const nlohmann::json& value, ShellHost& out);
void from_json(const nlohmann::json& value, LaunchProfile& out);

struct ResolvedTerminalLaunch {
    std::string shell_path;
    std::vector<std::string> shell_args;
};
void to_json(nlohmann::ordered_json& out, const ResolvedTerminalLaunch& value);

// The page's command: the profile checked, its program found and resolved like an agent tool's,
// then run directly or inside its host shell (sh, zsh or bash) through the sh wrapper.
Result<ResolvedTerminalLaunch> resolve_terminal_profile(LaunchProfile profile);

// The PowerShell script with "__PAYLOAD__" in place of the launch record (CR LF line ends).
std::string_view powershell_template();

// The host arguments of a profile run inside `shell_path` (sh form).
std::vector<std::string> host_command(const std::string& shell_path, const std::vector<std::string>& shell_args,
                                      const std::string& program, const std::vector<std::string>& args);

// The program and arguments a host command line wraps; the command itself when it has no wrapper.
std::optional<ProfileCli> profile_cli(const std::string& program, const std::vector<std::string>& args);
// The host shell's own arguments, before the wrapper.
std::optional<std::vector<std::string>> host_args(const std::string& program, const std::vector<std::string>& args);
// The host command line's arguments with the wrapped program's arguments replaced.
std::optional<std::vector<std::string>> with_cli_args(const std::string& program, const std::vector<std::string>& args,
                                                      const std::vector<std::string>& cli_args);
// The first argument equal to "-EncodedCommand" in any ASCII letter case.
std::optional<std::size_t> encoded_index(const std::vector<std::string>& args);
// The script of a "-EncodedCommand" argument: padded standard Base64 of UTF-16LE text.
std::optional<std::string> decoded_cli(std::string_view base64_text);

// The file name of a path without its extension, in ASCII lower case ("/bin/BASH" -> "bash").
std::string program_stem(std::string_view path);

}  // namespace launch_profiles
