#include "git/ignore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "git/runner.hpp"
#include "git/status.hpp"
#include "git/text.hpp"
#include "support/fs.hpp"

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
        std::string_view line = git::text::trim(content.substr(start, end == std::string_view::npos ? end : end - start));
        while (line.starts_with('/')) line.remove_prefix(1);
        if (line == wanted) return true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

std::filesystem::path target_file(const std::filesystem::path& repo, bool local) {
    if (!local) return repo / ".gitignore";
    if (auto reported = git::git(repo, {"rev-parse", "--git-path", "info/exclude"})) {
        std::filesystem::path named(std::string(git::text::trim(*reported)));
        if (!named.empty()) return named.is_absolute() ? named : repo / named;
    }
    return repo / ".git" / "info" / "exclude";
}

Result<void> append_line(const std::filesystem::path& file, std::string_view content, std::string_view pattern) {
    std::string line;
    // A last line without its line feed gets one first, so the pattern never joins it.
    if (!content.empty() && content.back() != '\n') line += '\n';
    line.append(pattern);
    line += '\n';
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(files::os_error(errno));
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int saved = errno;
            ::close(fd);
            return fail(files::os_error(saved));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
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
    auto found = git::status::repo(root);
    if (std::holds_alternative<git::GitReport>(found)) return fail("Not a git repository");
    const auto& repo = std::get<std::filesystem::path>(found);

    auto remainder = relative_to(path, repo);
    if (!remainder) return fail("Path is outside the repository");
    std::string relative = git::text::lossy_utf8(*remainder);
    // One ignore file line per pattern: a crafted name must not smuggle in a second pattern.
    if (relative.find_first_of("\n\r") != std::string::npos)
        return fail("A name that contains a line break cannot be added to an ignore file");
    std::string pattern = ignore_pattern(relative, is_directory(path));

    // On Linux "/" already separates components and a backslash is part of a name: the path goes
    // to git as it is.
    if (git::git(repo, {"ls-files", "--error-unmatch", "--", relative}))
        return fail(relative + " is tracked by git — ignoring it has no effect until it is untracked (git rm --cached)");

    std::filesystem::path file = target_file(repo, local);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail(files::os_error(ec.value()));

    // Bytes as they are: a file that is not UTF-8 is still checked line by line and still gets
    // the line feed its last line may lack.
    std::string content;
    if (auto read = files::read_all(file)) {
        content = std::move(read).value();
    } else if (::access(file.c_str(), F_OK) == 0) {
        return fail(read.error());
    }
    if (already_listed(content, pattern)) return fail(pattern + " is already ignored");
    TRY(append_line(file, content, pattern));
    return pattern;
}

}  // namespace git_ops
