#include "git/ignore.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "git/runner.hpp"
#include "git/text.hpp"
#include "support/fs.hpp"
#include "support/utf8.hpp"

namespace git_ops {
namespace {

std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    for (const auto& part : path)
        if (!part.empty() && part != ".") out.push_back(part);
    return out;
}

// The rest of `path` below `root` with "/" between components, or none when `path` is not strictly
// below it.
std::optional<std::string> relative_to(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto inner = components(path);
    auto outer = components(root);
    if (inner.size() <= outer.size()) return std::nullopt;
    for (std::size_t i = 0; i < outer.size(); ++i)
        if (inner[i] != outer[i]) return std::nullopt;
    std::string rest;
    for (std::size_t i = outer.size(); i < inner.size(); ++i) {
        if (!rest.empty()) rest += '/';
        rest += inner[i].string();
    }
    return rest;
}

bool is_directory(const std::filesystem::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool already_listed(std::string_view content, std::string_view pattern) {
    std::string_view wanted = pattern;
    while (wanted.starts_with('/')) wanted.remove_prefix(1);
    std::size_t start = 0;
    while (start <= content.size()) {
        std::size_t end = content.find('\n', start);
        std::string_view line =
            git::text::trim(content.substr(start, end == std::string_view::npos ? end : end - start));
        while (line.starts_with('/')) line.remove_prefix(1);
        if (line == wanted) return true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

namespace fs = std::filesystem;

// The file a pattern goes to, and the folder it must stay inside once links are resolved.
struct Target {
    fs::path file;
    fs::path home;
};

Target target_file(const fs::path& repo, bool local) {
    if (!local) return {repo / ".gitignore", repo};
    // The exclude file lives in the git directory, which for a linked worktree lies outside the root.
    if (auto reported = git::git(repo, {"rev-parse", "--git-common-dir", "--git-path", "info/exclude"})) {
        auto lines = git::text::lines(*reported);
        if (lines.size() >= 2) {
            fs::path common(std::string(git::text::trim(lines[0])));
            fs::path named(std::string(git::text::trim(lines[1])));
            if (!common.empty() && !named.empty())
                return {named.is_absolute() ? named : repo / named, common.is_absolute() ? common : repo / common};
        }
    }
    return {repo / ".git" / "info" / "exclude", repo};
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
    auto [mismatch, end] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return mismatch == folder.end();
}

// A crafted repository must not turn "ignore this file" into a write elsewhere: the target may be
// neither a symbolic link nor anything but a regular file, and its folder, links resolved, must
// lie inside the repository.
Result<void> check_target(const Target& target) {
    std::string shown = target.file.string();
    std::error_code ec;
    fs::path home = fs::canonical(target.home, ec);
    fs::path folder = ec ? fs::path() : fs::weakly_canonical(target.file.parent_path(), ec);
    if (ec || !lies_inside(folder, home)) return fail("Cannot add to " + shown + ": it lies outside the repository");
    struct stat info;
    if (::lstat(target.file.c_str(), &info) != 0) return {};
    if (S_ISLNK(info.st_mode)) return fail("Cannot add to " + shown + ": it is a symbolic link");
    if (!S_ISREG(info.st_mode)) return fail("Cannot add to " + shown + ": it is not a regular file");
    return {};
}

}  // namespace

std::string ignore_pattern(std::string_view relative, bool is_folder) {
    std::string pattern = "/";
    for (char c : relative) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
        pattern += c;
    }
    if (pattern.ends_with(' ')) {
        pattern.pop_back();
        pattern += "\\ ";
    }
    if (is_folder) pattern += '/';
    return pattern;
}

Result<std::string> git_ignore(std::string root, std::string path, bool local) {
    auto found = git::require_repo(root);
    if (!found) return fail("Not a git repository");
    const auto& repo = *found;

    auto remainder = relative_to(path, repo);
    if (!remainder) return fail("Path is outside the repository");
    std::string relative = utf8::lossy(*remainder);
    // One ignore file line per pattern: a crafted name must not smuggle in a second pattern.
    if (relative.find_first_of("\n\r") != std::string::npos)
        return fail("A name that contains a line break cannot be added to an ignore file");
    std::string pattern = ignore_pattern(relative, is_directory(path));

    // On Linux "/" already separates components and a backslash is part of a name: the path goes
    // to git as it is.
    if (git::git(repo, {"ls-files", "--error-unmatch", "--", relative}))
        return fail(relative +
                    " is tracked by git — ignoring it has no effect until it is untracked (git rm --cached)");

    Target target = target_file(repo, local);
    TRY(check_target(target));
    std::error_code ec;
    fs::create_directories(target.file.parent_path(), ec);
    if (ec) return fail(files::os_error(ec.value()));

    // Bytes as they are: a file that is not UTF-8 is still checked line by line and still gets
    // the line feed its last line may lack.
    std::string content;
    if (auto read = files::read_all(target.file)) {
        content = std::move(read).value();
    } else if (::access(target.file.c_str(), F_OK) == 0) {
        return fail(read.error());
    }
    if (already_listed(content, pattern)) return fail(pattern + " is already ignored");
    // A last line without its line feed gets one first, so the pattern never joins it.
    if (!content.empty() && content.back() != '\n') content += '\n';
    content.append(pattern) += '\n';
    if (auto written = files::replace(target.file, content); !written) {
        // The writer names the file in front of the system's message; the page gets the message alone.
        std::string message = written.error();
        if (std::string prefix = target.file.string() + ": "; message.starts_with(prefix))
            message.erase(0, prefix.size());
        return fail(std::move(message));
    }
    return pattern;
}

}  // namespace git_ops
