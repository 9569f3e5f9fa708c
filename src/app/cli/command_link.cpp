/*
 * Publishes the running application image as a link in a per-user folder and adds that folder to a
 * PATH string. find_command_dir leaves a link that already fits alone and replaces any other; a
 * failed step is printed and yields no folder. command_dir keeps the first outcome, failure
 * included, and path_with_command hands it to path_with_folder.
 */
#include "app/cli/command_link.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "support/fs.hpp"
#include "support/paths.hpp"

namespace launch_requests {
namespace {

bool own_program_known() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return !error && !self.empty();
}

bool links_to(const std::filesystem::path& link, const std::filesystem::path& target) {
    std::error_code error;
    if (!std::filesystem::is_symlink(link, error)) return false;
    auto current = std::filesystem::read_symlink(link, error);
    // Component by component, so "a//b" and "a/b" are the same target.
    return !error && std::equal(current.begin(), current.end(), target.begin(), target.end());
}

std::optional<std::filesystem::path> report_link_failure(int err) {
    std::fprintf(stderr, "[launch] Cannot link the quillmark command: %s\n", files::os_error(err).c_str());
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> find_command_dir() {
    if (!own_program_known() || !std::getenv("HOME")) return std::nullopt;
    const char* image = std::getenv("APPIMAGE");
    if (!image) return std::nullopt;
    std::filesystem::path target = image;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

    std::filesystem::path folder = paths::user_data_dir() / "Quillmark" / "bin";
    std::filesystem::path link = folder / "quillmark";
    if (links_to(link, target)) return folder;

    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return report_link_failure(error.value());
    // symlink fails on an existing name, so the new link is made beside the old one and renamed
    // over it in one step; a terminal starting the command meanwhile finds the old or the new
    // target. The process id keeps two starting programs apart.
    std::filesystem::path temporary = folder / (".quillmark-" + std::to_string(::getpid()));
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) return report_link_failure(errno);
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        // Kept now, because the unlink below may overwrite errno.
        int err = errno;
        ::unlink(temporary.c_str());
        return report_link_failure(err);
    }
    return folder;
}

const std::optional<std::filesystem::path>& command_dir() {
    static const std::optional<std::filesystem::path> dir = find_command_dir();  // thread-safe, once
    return dir;
}

std::string path_with_folder(const std::string& path, const std::optional<std::filesystem::path>& folder) {
    if (!folder) return path;
    const std::string entry = folder->string();
    std::string_view rest = path;
    for (;;) {
        auto colon = rest.find(':');
        // For the last item colon is npos and substr takes the remainder. Separators are cut from
        // its end, so a listed "/x/bin/" matches the folder "/x/bin".
        std::string_view item = rest.substr(0, colon);
        while (!item.empty() && (item.back() == '/' || item.back() == '\\')) item.remove_suffix(1);
        if (item == entry) return path;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    // Joining here would give ":/x/bin", whose empty first item means the current directory.
    if (path.empty()) return entry;
    return path + ":" + entry;
}

std::string path_with_command(const std::string& path) { return path_with_folder(path, command_dir()); }

}  // namespace launch_requests
