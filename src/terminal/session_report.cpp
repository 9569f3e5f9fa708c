/*
 * Turns a stored JSON report into the command a terminal starts with. command() runs the steps in
 * order: form the path, read the report, take a claim, then either rewrite the launch profile's
 * arguments or hand a resume line to the host shell. Claims live in one mutex-guarded table for
 * the whole process. claim() may change the report's agent to "shell", and the later steps decide
 * by that changed agent, so the claim has to come before them. A claim stays in the table until
 * release() is called with the same terminal id.
 */
#include "terminal/session_report.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "plugins/gateway/callers.hpp"
#include "support/fs.hpp"
#include "support/paths.hpp"
#include "support/utf8.hpp"
#include "terminal/launch_profiles.hpp"

namespace session_report {
namespace {

using session_resume::Quoting;
using session_resume::Report;

constexpr std::size_t MAX_ID_LENGTH = 512;

// Compares plain ranges, so the locale has no say and bytes above 0x7F, negative where char is
// signed, simply fail.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

struct Owners {
    std::mutex mutex;  // guards by_key; held for one lookup and change, no other lock taken meanwhile
    std::unordered_map<std::string, std::string> by_key;  // claim key -> session id
};

Owners& owners() {
    static auto* o = new Owners;  // leaked: reader threads release claims during exit
    return *o;
}

// The key follows what a resume is given: pi is resumed by its session file, the other agents by
// id. Agent "claude" with id "a1" gives "claude:a1"; pi with path "/s/x" gives "pi:/s/x".
std::string claim_key(const Report& report) {
    if (report.agent == "pi" && report.path) return report.agent + ":" + *report.path;
    return report.agent + ":" + report.id;
}

// The whole report; nothing for a missing file.
Result<std::optional<std::string>> read_bounded(const std::filesystem::path& path) {
    using Status = files::ReadOutcome::Status;
    std::string bytes;
    files::ReadOutcome read = files::read_regular(path.c_str(), bytes, MAX_REPORT_BYTES);
    if (read) return std::optional<std::string>(std::move(bytes));
    if (read.status == Status::TooLarge) return fail("Agent session report is too large");
    if (read.status == Status::NotRegular) return fail(path.string() + ": not a regular file");
    // A missing file is a success holding an empty optional, which lets read_report() tell "no
    // report yet" from a read that failed.
    if (read.error == ENOENT) return std::optional<std::string>();
    return fail(files::os_error(read.error));
}

// The error_code overload keeps a failed lookup from throwing; it counts as no folder.
bool existing_folder(const std::optional<std::string>& path) {
    std::error_code ec;
    return path && std::filesystem::is_directory(*path, ec);
}

// Agent: the profile's CLI is a recognised agent. Host: another CLI inside a host shell. Direct:
// the program is itself a shell with no command given. command() takes no claim for Direct.
enum class LaunchKind : unsigned char { Agent, Host, Direct };
struct BaseLaunch {
    Launch launch;
    LaunchKind kind;
};

// Tries the cases from most to least specific. Host is reachable only with plain_shell_allowed, so
// passing false leaves Agent and Direct.
std::optional<BaseLaunch> base_launch_of(const std::string& program, const std::vector<std::string>& args,
                                         bool plain_shell_allowed) {
    auto cli = launch_profiles::profile_cli(program, args);
    if (!cli) return std::nullopt;
    std::vector<std::string> argv{cli->program};
    argv.insert(argv.end(), cli->args.begin(), cli->args.end());
    auto host = launch_profiles::host_args(program, args);
    if (plugins::callers::agent_of_process(cli->program, cli->program, argv)) {
        if (host) return BaseLaunch{{program, *host}, LaunchKind::Agent};
        // An agent started without a host shell still needs one to return to: the user's SHELL, or
        // /bin/sh when that is unset or empty.
        const char* shell = std::getenv("SHELL");
        return BaseLaunch{{shell && *shell ? shell : "/bin/sh", {}}, LaunchKind::Agent};
    }
    if (plain_shell_allowed && host) return BaseLaunch{{program, *host}, LaunchKind::Host};
    if (has_explicit_command(args)) return std::nullopt;
    // "shell" stands in for an agent name here. shell_resumes() looks at the agent only to refuse
    // pi under cmd, so this just asks whether the program is a known shell.
    if (shell_resumes(program, "shell")) return BaseLaunch{{program, args}, LaunchKind::Direct};
    return std::nullopt;
}

// Expects a program stem, not a path. Any other name, cmd included, gets Posix quoting;
// append_resume() then strips those quotes for cmd.
Quoting quoting_for(std::string_view shell) {
    if (shell == "pwsh" || shell == "powershell") return Quoting::PowerShell;
    return shell == "fish" ? Quoting::Fish : Quoting::Posix;
}

// What a resume adds after the shell's arguments, by the shell's name.
void append_resume(pseudo_terminal::Command& command, const std::string& line, const Report& report) {
    std::string shell = launch_profiles::program_stem(command.program);
    if (shell == "pwsh" || shell == "powershell") {
        // -NoExit leaves PowerShell open after the line, so nothing has to start the shell again.
        command.args.insert(command.args.end(), {"-NoExit", "-Command", line});
    } else if (shell == "sh" || shell == "zsh" || shell == "bash" || shell == "fish") {
        Quoting quoting = quoting_for(shell);
        // With program "/bin/zsh", arguments {"-l"} and line L, the arguments become "-l", "-c"
        // and "L; exec '/bin/zsh' '-l'". The ";" brings the shell back whatever status the agent
        // ends with, and exec replaces the outer shell instead of nesting one. The text must be
        // complete before "-c" is added, or the loop would quote that too.
        std::string text = line + "; exec " + session_resume::quote(command.program, quoting);
        for (const auto& arg : command.args) text += ' ' + session_resume::quote(arg, quoting);
        command.args.insert(command.args.end(), {"-c", std::move(text)});
    } else if (shell == "cmd" && report.agent != "pi") {
        // cmd does not treat single quotes as quoting, so they are removed. The words stay whole
        // because, for agents other than pi, the quoted value is an id that passed
        // valid_session_id(), which allows neither spaces nor quotes. Pi's value is a file path,
        // hence its exclusion.
        std::string unquoted = line;
        std::erase(unquoted, '\'');
        command.args.insert(command.args.end(), {"/K", std::move(unquoted)});
    }
}

// Whether the CLI inside the command is the reported agent's program (directly or as its script).
bool runs_agent_of(const std::string& program, const std::vector<std::string>& args, const std::string& agent) {
    const auto* row = session_resume::resume_agent(agent);
    auto cli = launch_profiles::profile_cli(program, args);
    return row && cli && session_resume::agent_args_start(row->program, *cli);
}

// An "unreported" terminal that runs a launch profile of a known agent still goes back to its host shell.
bool runs_known_agent_profile(const std::string& program, const std::vector<std::string>& args) {
    auto cli = launch_profiles::profile_cli(program, args);
    if (!cli) return false;
    return std::any_of(
        session_resume::RESUME_AGENTS.begin(), session_resume::RESUME_AGENTS.end(),
        [&](const auto& row) { return session_resume::agent_args_start(row.program, *cli).has_value(); });
}

}  // namespace

// Used for terminal ids, which become file names, and by resume_args() for conversation ids, which
// become command arguments. Without slashes an id cannot name another folder, and without a
// leading "-" it cannot look like an option.
bool valid_session_id(std::string_view id) {
    if (id.empty() || id.size() > MAX_ID_LENGTH || id == "." || id == "..") return false;
    if (!is_alnum(id.front())) return false;
    for (char c : id)
        if (!is_alnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

Result<std::filesystem::path> report_path(const std::string& session_id) {
    // Checked before any folder is created, so a bad id leaves nothing on disk.
    if (!valid_session_id(session_id)) return fail(std::string(INVALID_IDENTITY));
    std::filesystem::path dir = paths::app_data_dir() / "terminal-sessions";
    std::error_code ec;
    files::create_private_folders(dir, ec);
    if (ec) return fail(dir.string() + ": " + files::os_error(ec.value()));
    return dir / (session_id + ".json");
}

std::optional<Report> read_tolerant(const std::filesystem::path& path) {
    auto read = read_bounded(path);
    // The order matters: the result, then the optional inside it, then the text, each test making
    // the next dereference valid.
    if (!read || !*read || !utf8::valid(**read)) return std::nullopt;
    auto report = session_resume::parse_report(**read);
    if (!report) return std::nullopt;
    return std::move(report).value();
}

namespace snapshot {

// The strict counterpart of read_tolerant(): a missing file is an empty optional, while other
// failures reach the caller with their reason.
Result<std::optional<Report>> read_report(const std::filesystem::path& path) {
    auto read = TRY(read_bounded(path));
    if (!read) return std::optional<Report>();
    if (!utf8::valid(*read)) return fail("stream did not contain valid UTF-8");
    return std::optional<Report>(TRY(session_resume::parse_report(*read)));
}

}  // namespace snapshot

void claim(Report& report, const std::string& session_id) {
    auto& o = owners();
    std::string key = claim_key(report);
    bool taken_elsewhere;
    {
        std::lock_guard lock(o.mutex);
        // The first holder stays. If A claimed "claude:a1", B finds A's id there and its report
        // becomes "shell", while A claiming again finds its own id and keeps its report.
        auto [it, inserted] = o.by_key.try_emplace(std::move(key), session_id);
        taken_elsewhere = !inserted && it->second != session_id;
    }
    if (taken_elsewhere) report.agent = "shell";
}

void release(const std::string& session_id) {
    auto& o = owners();
    std::lock_guard lock(o.mutex);
    // Searches by holder rather than by key, since one terminal may have claimed several
    // conversations; with none held, nothing changes.
    std::erase_if(o.by_key, [&](const auto& entry) { return entry.second == session_id; });
}

std::optional<Launch> base_launch(const std::string& program, const std::vector<std::string>& args,
                                  bool plain_shell_allowed) {
    auto base = base_launch_of(program, args, plain_shell_allowed);
    if (!base) return std::nullopt;
    return std::move(base->launch);
}

bool shell_resumes(std::string_view program, std::string_view agent) {
    std::string shell = launch_profiles::program_stem(program);
    if (shell == "cmd") return agent != "pi";
    return shell == "sh" || shell == "zsh" || shell == "bash" || shell == "fish" || shell == "pwsh" ||
           shell == "powershell";
}

std::optional<std::vector<std::string>> profile_resume(const std::string& program, const std::vector<std::string>& args,
                                                       const Report& report) {
    auto resume = session_resume::resume_args(report);
    if (!resume) return std::nullopt;
    auto cli = launch_profiles::profile_cli(program, args);
    if (!cli) return std::nullopt;
    auto start = session_resume::agent_args_start(resume->program, *cli);
    if (!start) return std::nullopt;
    // Keeps only what precedes the agent's own arguments and drops the rest, old flags included.
    // For node running a script, start is 1 and the script stays; for the agent's own program it
    // is 0 and nothing does.
    std::vector<std::string> cli_args(cli->args.begin(), cli->args.begin() + static_cast<std::ptrdiff_t>(*start));
    for (const auto& group : resume->groups) cli_args.insert(cli_args.end(), group.begin(), group.end());
    return launch_profiles::with_cli_args(program, args, cli_args);
}

bool has_explicit_command(const std::vector<std::string>& args) {
    static constexpr std::string_view WORDS[] = {
        "-c", "/c", "/k", "-file", "-command", "-encodedcommand", "-commandwithargs"};
    // Whole arguments are compared after ASCII lowering, so "-EncodedCommand" and "/K" both match.
    return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
        std::string lowered = arg;
        for (auto& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return std::find(std::begin(WORDS), std::end(WORDS), lowered) != std::end(WORDS);
    });
}

// Steps: the report path (its error stops the terminal); the tolerant read; the claim, taken only
// when a resume through the launch profile or its host shell follows (a terminal that runs a shell
// directly takes none); a launch profile whose conversation file is gone starts afresh; the launch
// choice; the profile rewritten, or the resume run in the shell and then the shell itself.
Result<pseudo_terminal::Command> command(const std::string& session_id, const std::string& program,
                                         const std::vector<std::string>& args, const std::optional<std::string>& cwd,
                                         bool parse_jsonl) {
    auto path = TRY(report_path(session_id));
    pseudo_terminal::Command command{program, args, cwd, pseudo_terminal::Environment::of_process()};
    // Set before the first return below, so each command handed back carries the report path.
    command.env.set("QUILLMARK_SESSION_REPORT", path.string());
    if (parse_jsonl) return command;
    auto report = read_tolerant(path);
    if (!report) return command;

    // Only a trial. The real rewrite happens after the claim, which may have turned the report
    // into a "shell" one.
    bool resumes_through_profile = profile_resume(program, args, *report).has_value();
    if (!resumes_through_profile) {
        auto host = base_launch_of(program, args, false);
        resumes_through_profile = host && host->kind != LaunchKind::Direct &&
                                  shell_resumes(host->launch.program, report->agent) &&
                                  session_resume::resume(*report, Quoting::PowerShell);
    }
    if (resumes_through_profile) claim(*report, session_id);

    std::error_code ec;
    // Without this return, the steps below could swap the profile for its host shell; returned
    // unchanged, the profile starts the agent with a new conversation.
    if ((report->agent == "claude" || report->agent == "pi") && report->path &&
        std::filesystem::path(*report->path).is_absolute() && !std::filesystem::is_regular_file(*report->path, ec) &&
        runs_agent_of(program, args, report->agent))
        return command;

    std::optional<Launch> launch;
    bool known = report->agent == "unreported" && runs_known_agent_profile(program, args);
    if (valid_session_id(report->id) &&
        (session_resume::resume_agent(report->agent) || report->agent == "shell" || known))
        launch = base_launch(program, args, report->agent == "unreported" || report->agent == "shell");

    if (auto rewritten = profile_resume(program, args, *report)) {
        command.args = std::move(*rewritten);
        // A folder that has since gone leaves the caller's working directory in place.
        if (existing_folder(report->cwd)) command.cwd = report->cwd;
        return command;
    }
    if (launch) {
        command.program = std::move(launch->program);
        command.args = std::move(launch->args);
    }
    // Tests the arguments after a possible switch to the host shell. A shell that already has a
    // command cannot take a second one for the resume.
    if (has_explicit_command(command.args)) return command;
    auto line = session_resume::resume(*report, quoting_for(launch_profiles::program_stem(command.program)));
    // With nothing to resume, the command may still have been switched to the host shell above.
    if (!line) return command;
    if (existing_folder(report->cwd)) command.cwd = report->cwd;
    append_resume(command, *line, *report);
    return command;
}

}  // namespace session_report
