#include "git/config_guard.hpp"

#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

#include "git/process.hpp"
#include "git/text.hpp"

namespace git::config_guard {
namespace {

using Clock = std::chrono::steady_clock;
using Stamp = std::optional<std::pair<std::int64_t, long>>;  // modification time (s, ns), or unknown

// A verdict is reused while less than this has passed since its check began.
constexpr auto REUSE_WINDOW = std::chrono::seconds(5);

struct Entry {
    Clock::time_point checked;
    Stamp config;
    Stamp worktree;
    std::optional<std::string> verdict;
};

struct PathLess {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const { return a.compare(b) < 0; }
};

std::mutex& checked_lock() {
    static std::mutex lock;
    return lock;
}

std::map<std::filesystem::path, Entry, PathLess>& checked() {
    static std::map<std::filesystem::path, Entry, PathLess> cache;
    return cache;
}

Stamp stamp_of(const std::filesystem::path& file) {
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return std::pair<std::int64_t, long>{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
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
        return value == "git-lfs smudge -- %f" || value == "git-lfs smudge --skip -- %f" || value == "git-lfs smudge %f";
    if (name == "filter.lfs.process") return value == "git-lfs filter-process" || value == "git-lfs filter-process --skip";
    return false;
}

// "section.<anything>.key" with a non-empty middle part.
bool is_subsection_key(std::string_view name, std::string_view section, std::string_view key) {
    return name.size() > section.size() + key.size() + 2 && name.starts_with(section) && name[section.size()] == '.' &&
           name.ends_with(key) && name[name.size() - key.size() - 1] == '.';
}

// Settings outside the long-standing list above that make git start a program named by the
// repository: credential helpers, ssh and proxy commands, pack programs of remotes, signing
// programs, merge drivers and the "always" protocol policy (it lets "ext::" URLs run commands).
bool runs_a_command(std::string_view name, std::string_view value) {
    if (name == "credential.helper" || is_subsection_key(name, "credential", "helper")) return true;
    if (name == "core.askpass" || name == "core.sshcommand" || name == "core.gitproxy") return true;
    if (is_subsection_key(name, "remote", "uploadpack") || is_subsection_key(name, "remote", "receivepack")) return true;
    if ((name == "protocol.allow" || is_subsection_key(name, "protocol", "allow")) && lower(value) == "always") return true;
    if (name == "gpg.program" || is_subsection_key(name, "gpg", "program")) return true;
    if (is_subsection_key(name, "merge", "driver")) return true;
    return false;
}

std::string runs_command_message(std::string_view name) {
    return "Quillmark does not run Git in this folder: its repository config sets `" + std::string(name) +
           "`, which runs a command. Remove that setting, or use Git in a terminal if you trust this repository.";
}

std::optional<std::string> listing_verdict(const std::filesystem::path& repo) {
    auto listed = process::run("git", {"-C", repo.string(), "config", "--list", "--show-scope", "--includes", "-z"});
    if (!listed) return std::nullopt;  // the runner's own start of git reports it
    if (!listed->success()) {
        std::string reason = listed->err.empty() ? "unknown error" : std::string(text::first_line(text::lossy_utf8(listed->err)));
        return "Quillmark could not check this repository's Git configuration (" + reason +
               "). Git 2.26 or newer is required.";
    }
    std::string out = text::lossy_utf8(listed->out);
    std::string_view rest = out;
    while (!rest.empty()) {
        std::size_t scope_end = rest.find('\0');
        if (scope_end == std::string_view::npos) break;
        std::string_view scope = rest.substr(0, scope_end);
        rest.remove_prefix(scope_end + 1);
        if (rest.empty()) break;
        std::size_t entry_end = rest.find('\0');
        std::string_view entry = rest.substr(0, entry_end);
        rest = entry_end == std::string_view::npos ? std::string_view{} : rest.substr(entry_end + 1);
        if (scope != "local" && scope != "worktree") continue;
        std::size_t newline = entry.find('\n');
        std::string_view name = entry.substr(0, newline);
        std::string_view value = newline == std::string_view::npos ? std::string_view{} : entry.substr(newline + 1);
        if (auto refused = refusal(name, value)) return refused;
        if (entry_end == std::string_view::npos) break;
    }
    return std::nullopt;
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

std::optional<std::string> check(const std::filesystem::path& repo) {
    Clock::time_point now = Clock::now();
    std::filesystem::path dot_git = repo / ".git";
    struct stat info;
    bool cacheable = ::stat(dot_git.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    Stamp config, worktree;
    if (cacheable) {
        config = stamp_of(dot_git / "config");
        worktree = stamp_of(dot_git / "config.worktree");
    }

    std::lock_guard hold(checked_lock());
    auto& cache = checked();
    if (cacheable) {
        auto it = cache.find(repo);
        if (it != cache.end() && it->second.config == config && it->second.worktree == worktree &&
            std::max(now - it->second.checked, Clock::duration::zero()) < REUSE_WINDOW)
            return it->second.verdict;
    }
    std::optional<std::string> verdict = listing_verdict(repo);
    if (cacheable) cache[repo] = Entry{now, config, worktree, verdict};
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
