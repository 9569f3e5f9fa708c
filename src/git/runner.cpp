/*
 * Starts git children and turns what they write into results and messages. A run goes through
 * spawn_git, which under GIT_LOCK asks the configuration guard and builds the argument list, then
 * starts the child with a stall bound; a network run drops the lock before the start. For local
 * runs, git() adds the check of the exit status. The message helpers cut standard error down to
 * what is shown, and find_repo yields the root that keys the report locks.
 */
#include "git/runner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>

#include "git/config_guard.hpp"
#include "git/text.hpp"
#include "support/utf8.hpp"

namespace git {
namespace {

// Progress lines have the shape of git's progress meter: "Title: 40% (2/5)…", "Title: 5, done."
// or "Title: 5" with a capitalised title (messages begin "error:", "hint:" …), or a pack's totals
// "Total 5 (delta 0), …" and thread count "Delta compression using up to 8 threads", each perhaps
// said by the remote.
bool is_progress_line(std::string_view line) {
    line = text::trim(line);
    if (line.starts_with("remote: ")) line = text::trim(line.substr(8));
    if (line.starts_with("Total ") && line.find("(delta ") != std::string_view::npos) return true;
    if (line.starts_with("Delta compression using up to ")) return true;
    std::size_t colon = line.find(": ");
    // An empty line has no ": " and returns before line[0] is read. "remote: Counting objects: 5,
    // done." arrives here as "Counting objects: 5, done."; its title is letters and spaces, then
    // come one digit and ", done.", so it counts as progress.
    if (colon == std::string_view::npos || line[0] < 'A' || line[0] > 'Z') return false;
    for (char c : line.substr(0, colon))
        if (!(c == ' ' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    std::string_view rest = text::trim(line.substr(colon + 2));
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) return false;
    rest.remove_prefix(digits);
    return rest.empty() || rest.starts_with("% (") || rest.starts_with(", ");
}

Result<GitOutput> start(const std::vector<std::string>& full, Transfer transfer) {
    // Without optional locks a status does not write a refreshed index; literal pathspecs make a
    // file called "*.c" mean only itself; without a terminal prompt, missing credentials are an
    // error and not a question.
    static const std::vector<std::pair<std::string, std::string>> ENV = {
        {"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_LITERAL_PATHSPECS", "1"}, {"GIT_TERMINAL_PROMPT", "0"}};
    auto output = process::run("git", full, ENV, STALL);
    if (!output) return fail("git spawn failed: " + output.error());
    if (output->stalled) return fail(std::string(stall_message(*output, transfer)));
    if (transfer == Transfer::Network) output->err = without_progress(output->err);
    return std::move(output).value();
}

}  // namespace

std::mutex& GIT_LOCK() {
    static std::mutex lock;
    return lock;
}

// The guard covers only the lookup and is released before the caller locks the result. Entries are
// never erased, so the reference stays valid. Paths compare by spelling, so pass the root that
// require_repo returns.
std::mutex& REPORT_LOCK(const std::filesystem::path& repo) {
    static std::mutex guard;
    static std::map<std::filesystem::path, std::unique_ptr<std::mutex>> locks;  // never pruned: one per repository
    std::lock_guard hold(guard);
    auto& slot = locks[repo];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

std::string_view stall_message(const GitOutput& output, Transfer transfer) {
    if (output.opening_pipe) return PIPE_WAIT;
    if (output.reading_device) return DEVICE_WAIT;
    return transfer == Transfer::Network ? STALLED : IDLE;
}

Result<GitOutput> spawn_git(const std::filesystem::path& repo, const std::vector<std::string>& args,
                            Transfer transfer) {
    // A local run keeps this lock until its child has ended. std::mutex is not recursive, so
    // nothing called while it is held may come back to spawn_git.
    std::unique_lock hold(GIT_LOCK());
    if (auto refusal = config_guard::check(repo, config_guard::reach_of(args))) return fail(*refusal);
    std::vector<std::string> full = arguments(repo, args, transfer);
    if (transfer == Transfer::Network) hold.unlock();
    return start(full, transfer);
}

std::vector<std::string> arguments(const std::filesystem::path& repo, const std::vector<std::string>& args,
                                   Transfer transfer) {
    // Settings given with -c outrank the repository's own, so git starts no fsmonitor program and
    // log checks no signatures.
    std::vector<std::string> full = {
        "-C", repo.string(), "-c", "core.fsmonitor=false", "-c", "log.showSignature=false"};
    std::vector<std::string> rest = config_guard::with_submodules_ignored(args);
    if (transfer == Transfer::Network) {
        // Finds the subcommand behind leading "-c" pairs: for {"-c", "a=b", "fetch", "--prune"} i
        // stops at 2 and "--progress" goes in at 3.
        std::size_t i = 0;
        while (i < rest.size() && rest[i] == "-c" && i + 1 < rest.size()) i += 2;
        if (i < rest.size()) rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(i) + 1, "--progress");
    }
    full.insert(full.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return full;
}

std::string without_progress(std::string_view err) {
    std::string kept;
    for (std::string_view rest = err; !rest.empty();) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        // What a terminal would show of a line rewritten in place: the text after its last "\r"
        // (a failure can follow an unfinished meter on the same line).
        std::string_view body = text::trim_end(line);
        // "Receiving objects: 40% (2/5)\rfatal: early EOF" leaves "fatal: early EOF"; if the last
        // part were a meter too, the whole line would go.
        std::size_t rewritten = body.rfind('\r');
        if (rewritten != std::string_view::npos) body = body.substr(rewritten + 1);
        if (text::trim(body).empty() || is_progress_line(body)) continue;
        if (rewritten == std::string_view::npos) {
            kept += line;
        } else {
            kept += body;
            kept += '\n';
        }
    }
    return kept;
}

std::string error_line(std::string_view line, Strip strip) {
    line = text::first_line(line);
    if (strip == Strip::Nothing) return std::string(line);
    while (line.starts_with("fatal: ")) line.remove_prefix(7);
    if (strip == Strip::FatalThenError)
        while (line.starts_with("error: ")) line.remove_prefix(7);
    return std::string(line);
}

std::string message_from(const std::vector<std::string_view>& lines, std::size_t first, Strip strip) {
    // lines[first] must exist, and end never drops below first + 1, so that line is shown even
    // when the rest is blank. With first 0 and 52 lines, shown is 40 and more is 12.
    std::size_t end = lines.size();
    while (end > first + 1 && text::trim(lines[end - 1]).empty()) --end;
    const std::size_t shown = std::min(end, first + MESSAGE_LINES);
    std::string message = error_line(lines[first], strip);
    for (std::size_t i = first + 1; i < shown; ++i) {
        message += '\n';
        message += lines[i];
    }
    if (const std::size_t more = end - shown; more > 0)
        message += "\n\u2026and " + std::to_string(more) + (more == 1 ? " more line" : " more lines");
    return message;
}

std::string failure_message(const GitOutput& output, Strip strip) {
    std::string err = utf8::lossy(output.err);
    auto lines = text::lines(err);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!text::trim(lines[i]).empty()) return message_from(lines, i, strip);
    return "git error";
}

Result<std::string> git(const std::filesystem::path& repo, const std::vector<std::string>& args) {
    GitOutput output = TRY(spawn_git(repo, args));
    if (!output.success()) return fail(failure_message(output));
    // Git's trailing newline stays in the text, so callers trim or split it.
    return utf8::lossy(output.out);
}

std::optional<std::filesystem::path> find_repo(const std::filesystem::path& folder) {
    std::filesystem::path current = folder;
    // A trailing separator would make the folder count twice.
    if (!current.has_filename() && current.has_relative_path()) current = current.parent_path();
    for (int level = 0; level < 8; ++level) {
        struct stat info;
        // A plain file counts as well as a directory, since linked worktrees and submodules have a
        // .git file.
        if (::stat((current / ".git").c_str(), &info) == 0) return current;
        std::filesystem::path parent = current.parent_path();
        // The filesystem root is its own parent and a single relative name has an empty one;
        // either ends the walk before the eighth level.
        if (parent == current || parent.empty()) break;
        current = std::move(parent);
    }
    return std::nullopt;
}

Result<std::filesystem::path> require_repo(const std::filesystem::path& folder) {
    auto root = find_repo(folder);
    if (!root) return fail("no-repo");
    return std::move(*root);
}

}  // namespace git
