#include "git/config_guard.hpp"

#include <pwd.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "git/git_folder.hpp"
#include "git/process.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"

namespace git::config_guard {
namespace {

using Clock = std::chrono::steady_clock;
using Stamp = std::optional<std::pair<std::int64_t, long>>;  // modification time (s, ns), or unknown
namespace fs = std::filesystem;

// A verdict is reused while less than this has passed since its check began.
constexpr auto REUSE_WINDOW = std::chrono::seconds(5);
// Submodules nest; a crafted tree of module folders must not make a check walk for ever.
constexpr int MAX_MODULE_DEPTH = 8;
constexpr std::size_t MAX_MODULES = 256;
// A ".git" or "commondir" file holds one path; anything longer is not one.
constexpr std::size_t MAX_POINTER_FILE_BYTES = 64 * 1024;
// Git itself stops at ten nested includes; a crafted web of them must not make a check list for ever.
constexpr std::size_t MAX_INCLUDED_FILES = 64;

struct Stamped {
    fs::path file;
    Stamp stamp;
};

struct Entry {
    Clock::time_point checked;
    std::vector<Stamped> sources;  // every file and folder the verdict was drawn from
    std::string head;              // ".git/HEAD" then: a switch can change what git reads
    std::optional<std::string> verdict;
};

struct Key {
    fs::path repo;
    Reach reach;
    bool operator<(const Key& other) const {
        int order = repo.compare(other.repo);
        return order != 0 ? order < 0 : reach < other.reach;
    }
};

std::mutex& checked_lock() {
    static std::mutex lock;
    return lock;
}

std::map<Key, Entry>& checked() {
    static std::map<Key, Entry> cache;
    return cache;
}

// The last walk of each git folder (with its common folder), behind the same lock.
std::map<std::pair<fs::path, fs::path>, git_folder::Walk>& walked() {
    static std::map<std::pair<fs::path, fs::path>, git_folder::Walk> cache;
    return cache;
}

Stamp stamp_of(const fs::path& file) {
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return std::pair<std::int64_t, long>{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

bool is_folder(const fs::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool unchanged(const std::vector<Stamped>& sources) {
    for (const auto& source : sources)
        if (stamp_of(source.file) != source.stamp) return false;
    return true;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_boolean_or_integer(std::string_view value) {
    std::string word = lower(value);
    if (word.empty() || word == "true" || word == "false" || word == "yes" || word == "no" || word == "on" ||
        word == "off")
        return true;
    // A decimal integer that fits in 64 signed bits, with one optional sign.
    std::string_view digits = value;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    std::string_view number = value.starts_with('+') ? value.substr(1) : value;
    std::int64_t n;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    return ec == std::errc() && end == number.data() + number.size();
}

bool is_lfs_command(std::string_view name, std::string_view value) {
    if (name == "filter.lfs.clean") return value == "git-lfs clean -- %f" || value == "git-lfs clean %f";
    if (name == "filter.lfs.smudge")
        return value == "git-lfs smudge -- %f" || value == "git-lfs smudge --skip -- %f" ||
               value == "git-lfs smudge %f";
    if (name == "filter.lfs.process")
        return value == "git-lfs filter-process" || value == "git-lfs filter-process --skip";
    return false;
}

// "section.<anything>.key" with a non-empty middle part.
bool is_subsection_key(std::string_view name, std::string_view section, std::string_view key) {
    return name.size() > section.size() + key.size() + 2 && name.starts_with(section) && name[section.size()] == '.' &&
           name.ends_with(key) && name[name.size() - key.size() - 1] == '.';
}

// Settings outside the long-standing list above that make git start a program named by the
// repository: credential helpers, ssh and proxy commands, pack programs of remotes, signing programs
// and key commands, alternate-ref commands, merge drivers, and protocol policies that admit the
// "ext" transport, whose URLs are commands: its own policy, or the default one for every transport
// without a policy of its own ("always", or "user" which admits it for every command the user
// starts). Other transports' policies ("protocol.file.allow" for submodules) run nothing.
bool runs_a_command(std::string_view name, std::string_view value) {
    if (name == "credential.helper" || is_subsection_key(name, "credential", "helper")) return true;
    if (name == "core.askpass" || name == "core.sshcommand" || name == "core.gitproxy") return true;
    if (name == "core.alternaterefscommand" || name == "gpg.ssh.defaultkeycommand") return true;
    if (is_subsection_key(name, "remote", "uploadpack") || is_subsection_key(name, "remote", "receivepack"))
        return true;
    if (name == "protocol.allow" || name == "protocol.ext.allow") {
        std::string policy = lower(value);
        if (policy == "always" || policy == "user") return true;
    }
    if (name == "gpg.program" || is_subsection_key(name, "gpg", "program")) return true;
    if (is_subsection_key(name, "merge", "driver")) return true;
    return false;
}

std::string runs_command_message(std::string_view name) {
    return "Quillmark does not run Git in this folder: its repository config sets `" + std::string(name) +
           "`, which runs a command. Remove that setting, or use Git in a terminal if you trust this repository.";
}

// The file an "include.path" or "includeIf.<condition>.path" setting names, resolved as git does:
// "~/" from the home folder, a relative path from the folder of the file that holds the setting.
std::optional<fs::path> include_target(std::string_view name, std::string_view value, const fs::path& holder) {
    std::string key = lower(name);
    if (key != "include.path" && !(key.starts_with("includeif.") && key.ends_with(".path"))) return std::nullopt;
    if (value.empty()) return std::nullopt;
    if (value.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (!home) return std::nullopt;
        return fs::path(home) / std::string(value.substr(2));
    }
    if (value.starts_with('~')) {
        std::size_t slash = value.find('/');
        std::string user(value.substr(1, slash == std::string_view::npos ? value.npos : slash - 1));
        passwd entry, *found = nullptr;
        char buffer[4096];
        if (::getpwnam_r(user.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || !found) return std::nullopt;
        if (slash == std::string_view::npos) return fs::path(found->pw_dir);
        return fs::path(found->pw_dir) / std::string(value.substr(slash + 1));
    }
    fs::path target{std::string(value)};
    return target.is_absolute() ? target : holder.parent_path() / target;
}

// The directory a pointer file (a ".git" file, "commondir") names: its one line, after "gitdir:"
// in a ".git" file, relative to `base` unless absolute.
std::optional<fs::path> named_dir(const fs::path& file, const fs::path& base) {
    std::string bytes;
    if (!files::read_regular(file.c_str(), bytes, MAX_POINTER_FILE_BYTES)) return std::nullopt;
    std::string_view content = text::trim(std::string_view(bytes).substr(0, bytes.find('\n')));
    if (content.starts_with("gitdir:")) content = text::trim(content.substr(7));
    if (content.empty()) return std::nullopt;
    fs::path path{std::string(content)};
    return path.is_absolute() ? path : base / path;
}

// The directory git works in for `repo`: ".git" itself, or the directory a ".git" file (a linked
// worktree, a submodule) names.
std::optional<fs::path> git_dir(const fs::path& repo) {
    fs::path dot_git = repo / ".git";
    if (is_folder(dot_git)) return dot_git;
    return named_dir(dot_git, repo);
}

// The directory that holds a git directory's shared files (configuration, refs, objects): the one
// its "commondir" names, else itself.
fs::path common_of(const fs::path& gitdir) { return named_dir(gitdir / "commondir", gitdir).value_or(gitdir); }

std::optional<fs::path> common_dir(const fs::path& repo) {
    auto gitdir = git_dir(repo);
    if (!gitdir) return std::nullopt;
    return common_of(*gitdir);
}

// `path` as a refusal names it: from the repository folder when it lies inside.
std::string shown(const fs::path& path, const fs::path& repo) {
    fs::path relative = path.lexically_relative(repo);
    if (relative.empty() || *relative.begin() == "..") return path.string();
    return relative.string();
}

std::string not_regular_message(const fs::path& file, const fs::path& repo) {
    return "Quillmark does not run Git in this folder: `" + shown(file, repo) +
           "` is not a regular file, and Git would wait on it for ever. Use Git in a terminal if you trust this "
           "repository.";
}

enum class Presence : unsigned char { Regular, Missing, Irregular };

// Whether `file` is a regular file, asked of the bounded reader, which refuses pipes, sockets and
// devices before opening them. `head` receives its first bytes.
Presence presence(const fs::path& file, std::string& head, std::size_t limit = 1) {
    files::ReadOutcome read = files::read_head(file.c_str(), head, limit);
    if (read) return Presence::Regular;
    if (read.status == files::ReadOutcome::Status::NotRegular) return Presence::Irregular;
    return Presence::Missing;  // git skips or reports a missing, unreadable or folder one itself
}

// The files of a git directory that git opens on (nearly) every run. A named pipe among them makes
// git wait for a writer for ever; a device, for ever or with no end of bytes. `head` receives the
// content of "HEAD".
std::optional<std::string> irregular_git_file(const fs::path& repo, const fs::path& gitdir, std::string& head) {
    std::string probe;
    Presence head_file = presence(gitdir / "HEAD", head, MAX_POINTER_FILE_BYTES);
    if (head_file == Presence::Irregular) return not_regular_message(gitdir / "HEAD", repo);
    if (head_file == Presence::Missing) head.clear();
    for (const char* name : {"commondir", "index", "config.worktree"})
        if (presence(gitdir / name, probe) == Presence::Irregular) return not_regular_message(gitdir / name, repo);
    fs::path common = common_of(gitdir);
    std::vector<fs::path> shared = {common / "config", common / "packed-refs", common / "info" / "attributes",
                                    common / "objects" / "info" / "alternates"};
    // The branch HEAD names, as a loose ref: git reads it to know the commit.
    std::string_view ref = text::trim(head);
    if (ref.starts_with("ref:")) {
        fs::path branch{std::string(text::trim(ref.substr(4)))};
        bool plain = branch.is_relative() && *branch.begin() == "refs";
        for (const auto& part : branch)
            if (part == "..") plain = false;
        if (plain) shared.push_back(common / branch);
    }
    for (const auto& file : shared)
        if (presence(file, probe) == Presence::Irregular) return not_regular_message(file, repo);
    return std::nullopt;
}

// The refusal of a git folder that holds a named pipe, socket or device anywhere git may open a
// file, from the last walk while it still holds. Called with the cache lock held.
std::optional<std::string> special_entry(const fs::path& repo, const fs::path& gitdir) {
    // A linked worktree's "commondir" says "../..": named plainly, as a refusal shows it.
    std::pair key{gitdir, common_of(gitdir).lexically_normal()};
    auto& walks = walked();
    auto it = walks.find(key);
    if (it == walks.end() || !it->second.still_holds())
        it = walks.insert_or_assign(key, git_folder::walk({key.second, key.first})).first;
    if (it->second.irregular) return not_regular_message(*it->second.irregular, repo);
    return std::nullopt;
}

// Where a repository's files are, for the settings that name a path.
struct Place {
    fs::path repo;    // the folder the runner received
    fs::path gitdir;  // where relative "core.worktree" values start
};

bool inside(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    fs::path target = fs::weakly_canonical(path, ec);
    if (ec) return false;
    fs::path bound = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    fs::path relative = target.lexically_relative(bound);
    return !relative.empty() && *relative.begin() != "..";
}

// The verdict on a setting that depends on where the repository is: a working tree elsewhere lets
// "commit all" publish, and a discard delete, another folder's files.
std::optional<std::string> place_refusal(std::string_view printed_name, std::string_view value, const Place& place) {
    if (lower(printed_name) != "core.worktree") return std::nullopt;
    fs::path worktree{std::string(value)};
    if (worktree.is_relative()) worktree = place.gitdir / worktree;
    if (inside(worktree, place.repo)) return std::nullopt;
    return "Quillmark does not run Git in this folder: its repository config sets `" + std::string(printed_name) +
           "` to a folder outside it, so Git would read and change that folder's files. Remove that setting, or "
           "use Git in a terminal if you trust this repository.";
}

std::optional<std::string> setting_refusal(std::string_view name, std::string_view value, const Place& place) {
    if (auto refused = refusal(name, value)) return refused;
    return place_refusal(name, value, place);
}

std::string unchecked_message(std::string_view reason) {
    return "Quillmark could not check this repository's Git configuration (" + std::string(reason) +
           "). Git 2.26 or newer is required.";
}

// One listing of the settings a git directory holds: the verdict on the repository's own scopes,
// every file those settings came from, and every file their includes name.
struct Listing {
    std::optional<std::string> verdict;
    std::vector<fs::path> origins;
    std::vector<fs::path> included;
};

// The verdict of a listing that did not succeed, or none when it did.
std::optional<std::string> listing_failure(const Result<process::Output>& listed) {
    if (!listed) return std::nullopt;  // the runner's own start of git reports it
    if (listed->stalled) return std::string(stall_message(*listed, Transfer::Local));
    if (listed->success()) return std::nullopt;
    return unchecked_message(listed->err.empty() ? "unknown error"
                                                 : std::string(text::first_line(utf8::lossy(listed->err))));
}

// `where` says where git looks ("-C", the folder); relative origins are relative to `base`.
// Includes are not followed here: every included file is examined on its own, whatever its
// condition, since a condition that fails now ("onbranch:", "gitdir:", "hasconfig:") can hold after
// the next switch.
Listing list_settings(std::vector<std::string> where, const fs::path& base, const Place& place) {
    where.insert(where.end(), {"config", "--list", "--show-scope", "--show-origin", "--no-includes", "-z"});
    Listing listing;
    auto listed = process::run("git", where, {}, STALL);
    if (!listed || !listed->success() || listed->stalled) {
        listing.verdict = listing_failure(listed);
        return listing;
    }
    std::string out = utf8::lossy(listed->out);
    std::string_view rest = out;
    // Records: scope NUL, origin NUL, then the name, a line feed and the value, NUL-ended.
    auto next = [&rest](std::string_view& piece) {
        std::size_t end = rest.find('\0');
        piece = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        return end != std::string_view::npos;
    };
    while (!rest.empty()) {
        std::string_view scope, origin, entry;
        if (!next(scope) || rest.empty() || !next(origin) || rest.empty()) break;
        bool ended = next(entry);
        if (scope != "local" && scope != "worktree") continue;
        std::size_t newline = entry.find('\n');
        std::string_view name = entry.substr(0, newline);
        std::string_view value = newline == std::string_view::npos ? std::string_view{} : entry.substr(newline + 1);
        if (origin.starts_with("file:")) {
            fs::path file(std::string(origin.substr(5)));
            if (!file.is_absolute()) file = base / file;
            if (auto included = include_target(name, value, file)) listing.included.push_back(std::move(*included));
            listing.origins.push_back(std::move(file));
        }
        if (auto refused = setting_refusal(name, value, place)) {
            listing.verdict = std::move(refused);
            return listing;
        }
        if (!ended) break;
    }
    return listing;
}

// Examines every file the includes of `listing` name, and the files those include, whatever their
// conditions; each joins the listing's origins (a missing one too: a pull that fills it must be
// seen).
void examine_included(Listing& listing, const Place& place) {
    std::vector<fs::path> pending = std::move(listing.included);
    std::set<fs::path> seen;
    std::string probe;
    while (!pending.empty() && !listing.verdict) {
        fs::path file = std::move(pending.back());
        pending.pop_back();
        if (!seen.insert(file).second) continue;
        listing.origins.push_back(file);
        Presence found = presence(file, probe);
        if (found == Presence::Irregular) {
            listing.verdict = not_regular_message(file, place.repo);
        } else if (found == Presence::Regular && seen.size() > MAX_INCLUDED_FILES) {
            listing.verdict = unchecked_message("more than " + std::to_string(MAX_INCLUDED_FILES) + " included files");
        } else if (found == Presence::Regular) {
            auto listed = process::run("git", {"config", "--file", file.string(), "--list", "-z"}, {}, STALL);
            if (!listed || !listed->success() || listed->stalled) {
                listing.verdict = listing_failure(listed);
                continue;
            }
            std::string out = utf8::lossy(listed->out);
            for (std::string_view entry : text::split(out, std::string_view("\0", 1))) {
                std::size_t newline = entry.find('\n');
                std::string_view name = entry.substr(0, newline);
                std::string_view value =
                    newline == std::string_view::npos ? std::string_view{} : entry.substr(newline + 1);
                if (auto included = include_target(name, value, file)) pending.push_back(std::move(*included));
                if (auto refused = setting_refusal(name, value, place)) {
                    listing.verdict = std::move(refused);
                    break;
                }
            }
        }
    }
}

Listing examine_settings(std::vector<std::string> where, const fs::path& base, const Place& place) {
    Listing listing = list_settings(std::move(where), base, place);
    if (!listing.verdict) examine_included(listing, place);
    return listing;
}

// The git directories below a "modules" folder (module names may hold "/"), and the folders walked.
void find_modules(const fs::path& dir, int depth, std::vector<fs::path>& gitdirs, std::vector<fs::path>& walked) {
    if (depth > MAX_MODULE_DEPTH || gitdirs.size() >= MAX_MODULES || !is_folder(dir)) return;
    walked.push_back(dir);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
        const fs::path& sub = it->path();
        if (fs::exists(sub / "HEAD", ec) && fs::exists(sub / "config", ec)) {
            if (gitdirs.size() >= MAX_MODULES) return;
            gitdirs.push_back(sub);
            find_modules(sub / "modules", depth + 1, gitdirs, walked);
        } else {
            find_modules(sub, depth + 1, gitdirs, walked);
        }
    }
}

// Submodules whose git directory sits inside their own folder (added from an existing clone), as
// ".gitmodules" places them.
void find_embedded_modules(const fs::path& repo, std::vector<fs::path>& gitdirs, std::vector<fs::path>& walked) {
    fs::path listing_file = repo / ".gitmodules";
    walked.push_back(listing_file);
    std::string probe;
    if (presence(listing_file, probe) != Presence::Regular) return;
    auto listed = process::run(
        "git", {"config", "--file", listing_file.string(), "-z", "--get-regexp", "^submodule\\..*\\.path$"}, {}, STALL);
    if (!listed || !listed->success()) return;
    for (std::string_view entry : text::split(listed->out, std::string_view("\0", 1))) {
        std::size_t newline = entry.find('\n');
        if (newline == std::string_view::npos) continue;
        fs::path embedded = repo / std::string(entry.substr(newline + 1)) / ".git";
        if (!is_folder(embedded) || gitdirs.size() >= MAX_MODULES) continue;
        gitdirs.push_back(embedded);
        find_modules(embedded / "modules", 1, gitdirs, walked);
    }
}

// The verdict on `repo` (and its submodules when asked), with every file and folder it was drawn from.
Entry examine(const fs::path& repo, Reach reach, Clock::time_point now, std::vector<Stamped> sources,
              std::string head) {
    Place place{repo, git_dir(repo).value_or(repo / ".git")};
    Listing listing = examine_settings({"-C", repo.string()}, repo, place);
    for (auto& origin : listing.origins) sources.push_back({origin, stamp_of(origin)});
    if (listing.verdict || reach == Reach::Repository)
        return {now, std::move(sources), std::move(head), std::move(listing.verdict)};

    std::vector<fs::path> gitdirs, walked;
    if (auto common = common_dir(repo)) find_modules(*common / "modules", 0, gitdirs, walked);
    find_embedded_modules(repo, gitdirs, walked);
    for (const auto& dir : walked) sources.push_back({dir, stamp_of(dir)});
    for (const auto& gitdir : gitdirs) {
        for (const char* name : {"config", "config.worktree"})
            sources.push_back({gitdir / name, stamp_of(gitdir / name)});
        std::string module_head;
        std::optional<std::string> verdict = irregular_git_file(repo, gitdir, module_head);
        if (!verdict) {
            Listing module = examine_settings({"-C", gitdir.string(), "--git-dir=."}, gitdir, {repo, gitdir});
            for (auto& origin : module.origins) sources.push_back({origin, stamp_of(origin)});
            verdict = std::move(module.verdict);
        }
        if (verdict) return {now, std::move(sources), std::move(head), std::move(verdict)};
    }
    return {now, std::move(sources), std::move(head), std::nullopt};
}

}  // namespace

std::optional<std::string> refusal(std::string_view printed_name, std::string_view value) {
    if (printed_name.size() < 5) return std::nullopt;
    std::string name = lower(printed_name);
    bool refused = false;
    if (name == "diff.external") {
        refused = true;
    } else if (name == "core.fsmonitor") {
        refused = !is_boolean_or_integer(value);
    } else if (name.starts_with("filter.") &&
               (name.ends_with(".clean") || name.ends_with(".smudge") || name.ends_with(".process"))) {
        if (is_lfs_command(name, value)) return std::nullopt;
        if (name.starts_with("filter.lfs."))
            return "Quillmark does not run Git in this folder: `" + std::string(printed_name) +
                   "` is not a recognised Git LFS command. Run `git lfs install --local` again, or use Git in a "
                   "terminal if you trust this repository.";
        refused = true;
    } else if (name.starts_with("diff.") && (name.ends_with(".textconv") || name.ends_with(".command"))) {
        refused = true;
    } else {
        refused = runs_a_command(name, value);
    }
    if (!refused) return std::nullopt;
    return runs_command_message(printed_name);
}

Reach reach_of(const std::vector<std::string>& args) {
    static constexpr std::string_view RECURSING[] = {"fetch",   "pull",        "push",      "checkout",  "switch",
                                                     "restore", "reset",       "read-tree", "submodule", "merge",
                                                     "rebase",  "cherry-pick", "revert",    "stash"};
    std::size_t i = 0;
    while (i < args.size() && args[i] == "-c" && i + 1 < args.size()) i += 2;
    if (i < args.size())
        for (std::string_view command : RECURSING)
            if (args[i] == command) return Reach::WithSubmodules;
    return Reach::Repository;
}

std::optional<std::string> check(const std::filesystem::path& repo, Reach reach) {
    Clock::time_point now = Clock::now();
    fs::path dot_git = repo / ".git";
    bool cacheable = is_folder(dot_git);
    // Checked on every run, cached verdict or not: these files can change between two runs.
    std::string head;
    auto gitdir = git_dir(repo);
    if (gitdir)
        if (auto refused = irregular_git_file(repo, *gitdir, head)) return refused;
    // The repository's own files are stamped before the listing, so a change during it is seen next time.
    std::vector<Stamped> sources;
    if (cacheable)
        for (const char* name : {"config", "config.worktree"})
            sources.push_back({dot_git / name, stamp_of(dot_git / name)});

    std::lock_guard hold(checked_lock());
    if (gitdir)
        if (auto refused = special_entry(repo, *gitdir)) return refused;
    auto& cache = checked();
    Key key{repo, reach};
    if (cacheable) {
        auto it = cache.find(key);
        if (it != cache.end() && std::max(now - it->second.checked, Clock::duration::zero()) < REUSE_WINDOW &&
            it->second.head == head && unchanged(it->second.sources))
            return it->second.verdict;
    }
    Entry entry = examine(repo, reach, now, std::move(sources), std::move(head));
    std::optional<std::string> verdict = entry.verdict;
    if (cacheable) cache[key] = std::move(entry);
    return verdict;
}

std::vector<std::string> with_submodules_ignored(const std::vector<std::string>& args) {
    std::size_t i = 0;
    while (i < args.size() && args[i] == "-c" && i + 1 < args.size()) i += 2;
    if (i >= args.size() || (args[i] != "diff" && args[i] != "status")) return args;
    for (const auto& arg : args)
        if (arg.starts_with("--ignore-submodules")) return args;
    std::vector<std::string> copy;
    copy.reserve(args.size() + 1);
    copy.insert(copy.end(), args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    copy.emplace_back("--ignore-submodules=all");
    copy.insert(copy.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    return copy;
}

}  // namespace git::config_guard
