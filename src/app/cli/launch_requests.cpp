/*
 * Turns command lines into requests waiting for the page, and answers the help and version options
 * on standard output. This process's arguments are read from /proc/self/cmdline, those of later
 * launches arrive through submit, and both pass through request_for, which parses the line,
 * resolves its path and drops a line that asks for nothing. The results share one mutex-guarded
 * queue that app_take_launch_requests empties. A line that fails is printed to standard error and
 * queues nothing.
 */
#include "app/cli/launch_requests.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "app/cli/args.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace launch_requests {
namespace {

constexpr std::string_view VERSION = QUILLMARK_VERSION;

struct Pending {
    std::mutex lock;
    std::vector<LaunchRequest> entries;
};

// Built on first use, which the language makes thread-safe, so submit may be the first caller from
// whatever thread it runs on.
Pending& pending() {
    static Pending queue;
    return queue;
}

void enqueue(LaunchRequest request) {
    std::lock_guard guard(pending().lock);
    pending().entries.push_back(std::move(request));
}

std::optional<std::filesystem::path> home_env() {
    if (const char* home = std::getenv("HOME")) return std::filesystem::path(home);
    return std::nullopt;
}

void print_ignored(const std::string& error) {
    std::fprintf(stderr, "[launch] Ignoring arguments: %s\n", error.c_str());
}

std::vector<std::string> read_own_arguments() {
    auto cmdline = files::read_all("/proc/self/cmdline");
    std::vector<std::string> out;
    if (!cmdline) return out;
    // The kernel ends each argument with a NUL: "quillmark\0-t\0.\0" splits into three strings,
    // and dropping the first leaves "-t" and ".". Two NULs in a row give an empty argument, which
    // is kept so that the later ones hold their places.
    std::string_view rest = *cmdline;
    while (!rest.empty()) {
        auto end = rest.find('\0');
        out.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (!out.empty()) out.erase(out.begin());  // the program name
    return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const LaunchRequest& request) {
    out = nlohmann::ordered_json::object();
    out["path"] = json::or_null(request.path);
    out["isFile"] = request.is_file;
    out["terminal"] = request.terminal;
    out["agent"] = json::or_null(request.agent);
    out["panel"] = json::or_null(request.panel);
    out["settings"] = json::or_null(request.settings);
}

const std::vector<std::string>& own_arguments() {
    static const std::vector<std::string> arguments = read_own_arguments();
    return arguments;
}

std::string version_line() { return "quillmark " + std::string(VERSION) + "\n"; }

std::string help_text() {
    return "Quillmark " + std::string(VERSION) + "\n" +
           "Your coding agents, terminals, files and Git in one desktop workspace.\n"
           "\n"
           "Usage: quillmark [path] [options]\n"
           "\n"
           "  quillmark                   Open Quillmark, or bring it to the front\n"
           "  quillmark .                 Open this folder as a project\n"
           "  quillmark notes.md          Open a file in the editor, inside its project\n"
           "  quillmark -a claude         Start Claude Code in this folder\n"
           "  quillmark ~/app -t --git    Open a project with a new terminal and the Git panel\n"
           "\n"
           "Options:\n"
           "  -t, --terminal          Open a new terminal in the folder (default: this folder)\n"
           "  -a, --agent <cli>       Start an installed agent CLI there: claude, codex, gemini,\n"
           "                          pi, opencode, or any CLI listed in Quillmark's New menu\n"
           "      --files             Show the Files panel\n"
           "      --git               Show the Git panel\n"
           "      --calendar          Show scheduled tasks\n"
           "      --settings[=page]   Open Settings, e.g. --settings=providers or --settings=plugins\n"
           "  -v, --version           Print the version\n"
           "  -h, --help              Print this help\n";
}

std::optional<std::string> info_for(const std::vector<std::string>& arguments) {
    auto parsed = args::parse(arguments);
    if (!parsed) return std::nullopt;
    if (std::holds_alternative<args::VersionWanted>(*parsed)) return version_line();
    if (std::holds_alternative<args::HelpWanted>(*parsed)) return help_text();
    return std::nullopt;
}

bool print_info() {
    auto text = info_for(own_arguments());
    if (!text) return false;
    std::fputs(text->c_str(), stdout);
    // Standard output to a pipe or file is buffered in full; flushing here gets the text out
    // however the process ends afterwards.
    std::fflush(stdout);
    return true;
}

Result<std::optional<LaunchRequest>> request_for(const std::vector<std::string>& arguments,
                                                 const std::filesystem::path& working_dir,
                                                 const std::optional<std::filesystem::path>& home) {
    auto parsed = TRY(args::parse(arguments));
    auto* request = std::get_if<args::Request>(&parsed);
    // A help or version line is a success without a request, so the callers queue nothing and
    // print no complaint.
    if (!request) return std::optional<LaunchRequest>();
    args::Request resolved = TRY(request->resolve(working_dir, home));
    // Presence is tested, not content: a plain --settings holds an empty string and still counts
    // as a request.
    if (!resolved.path && !resolved.terminal && !resolved.agent && !resolved.panel && !resolved.settings)
        return std::optional<LaunchRequest>();
    LaunchRequest out;
    if (resolved.path) {
        struct stat st {};
        // Must run before the path is moved out below. A path that vanished since resolve makes
        // stat fail, and the request goes on with is_file false.
        out.is_file = ::stat(resolved.path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    out.path = std::move(resolved.path);
    out.terminal = resolved.terminal;
    out.agent = std::move(resolved.agent);
    out.panel = std::move(resolved.panel);
    out.settings = std::move(resolved.settings);
    return std::optional<LaunchRequest>(std::move(out));
}

void queue_startup() {
    std::error_code error;
    std::filesystem::path working_dir = std::filesystem::current_path(error);
    if (error) working_dir.clear();
    auto request = request_for(own_arguments(), working_dir, home_env());
    if (!request) return print_ignored(request.error());
    // The outer value is the Result, the inner one the optional: the first star reaches the
    // optional, the second the request in it.
    if (*request) enqueue(std::move(**request));
}

void submit(app::AppHandle handle, const std::vector<std::string>& arguments, const std::string& working_dir) {
    // Skips the program name, so {"quillmark", "-t"} becomes {"-t"}; the test keeps begin() + 1
    // from passing the end of an empty list.
    std::vector<std::string> rest(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    auto request = request_for(rest, working_dir, home_env());
    if (!request) return print_ignored(request.error());
    if (!*request) return;
    // Queued before the event is posted, so a page that drains on the event finds the request.
    // Without a handle it stays queued for a later drain.
    enqueue(std::move(**request));
    if (!handle) return;
    // Shell calls belong to the main thread: inline there, else queued. An undeliverable event is
    // ignored; the request waits for the page's next drain.
    (void)runtime::post_main([handle] { (void)handle.shell->emit_to("main", "app-launch-request", "null"); });
}

std::vector<LaunchRequest> app_take_launch_requests() {
    std::vector<LaunchRequest> out;
    std::lock_guard guard(pending().lock);
    // Swapping with an empty vector takes the whole queue in one step under the lock; a request
    // submitted at the same moment lands either in this batch or in the next, never in both.
    out.swap(pending().entries);
    return out;
}

}  // namespace launch_requests
