#include "git/git_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <string_view>
#include <utility>

#include "support/fd.hpp"

namespace git::git_folder {
namespace {

namespace fs = std::filesystem;

// File systems stamp change times in ticks of a jiffy on most and a whole second on some; a folder
// whose time lies this close to the walk may change again without its time moving.
constexpr time_t GRANULARITY_SECONDS = 2;

// What a folder is to git, which decides which of its folders are walked.
enum class Role : unsigned char { GitFolder, Plain, Objects, Lfs, Modules, Skipped };

Role role_of(Role parent, std::string_view name, int parent_fd) {
    switch (parent) {
        case Role::GitFolder:
            if (name == "objects") return Role::Objects;
            if (name == "lfs") return Role::Lfs;
            if (name == "modules") return Role::Modules;
            return Role::Plain;
        case Role::Objects: return name == "info" ? Role::Plain : Role::Skipped;
        case Role::Lfs: return name == "objects" ? Role::Skipped : Role::Plain;
        case Role::Modules: {
            // A submodule's git folder (its name may hold "/", so folders without HEAD lie between).
            struct stat head;
            std::string inside = std::string(name) + "/HEAD";
            return ::fstatat(parent_fd, inside.c_str(), &head, AT_SYMLINK_NOFOLLOW) == 0 ? Role::GitFolder
                                                                                         : Role::Modules;
        }
        case Role::Plain:
        case Role::Skipped: break;
    }
    return Role::Plain;
}

// A link leading nowhere is harmless: git finds nothing there.
bool harmless_link(const fs::path& link) {
    struct stat target;
    if (::stat(link.c_str(), &target) != 0) return true;
    return S_ISREG(target.st_mode) || S_ISDIR(target.st_mode);
}

// A special file, or a link to one: its folder can stay unchanged while a link's target turns
// back into a regular file.
bool irregular_at(const fs::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (S_ISLNK(info.st_mode)) return !harmless_link(path);
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

std::optional<Stamp> trusted_stamp(const struct stat& info, const timespec& began) {
    timespec trusted_before{began.tv_sec - GRANULARITY_SECONDS, began.tv_nsec};
    if (info.st_ctim.tv_sec > trusted_before.tv_sec ||
        (info.st_ctim.tv_sec == trusted_before.tv_sec && info.st_ctim.tv_nsec >= trusted_before.tv_nsec))
        return std::nullopt;
    return Stamp{info.st_dev, info.st_ino, info.st_ctim};
}

unsigned char type_of(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return DT_DIR;
    if (S_ISREG(info.st_mode)) return DT_REG;
    if (S_ISLNK(info.st_mode)) return DT_LNK;
    return DT_UNKNOWN;  // anything else is irregular
}

}  // namespace

bool Walk::still_holds() const {
    if (irregular && !irregular_at(*irregular)) return false;
    for (const auto& [folder, stamp] : folders) {
        struct stat info;
        if (!stamp || ::stat(folder.c_str(), &info) != 0) return false;
        if (info.st_dev != stamp->device || info.st_ino != stamp->inode ||
            info.st_ctim.tv_sec != stamp->changed.tv_sec || info.st_ctim.tv_nsec != stamp->changed.tv_nsec)
            return false;
    }
    for (const auto& link : links)
        if (!harmless_link(link)) return false;
    return true;
}

Walk walk(const std::vector<fs::path>& git_folders) {
    Walk out;
    timespec began{};
    ::clock_gettime(CLOCK_REALTIME, &began);
    struct Pending {
        fs::path folder;
        Role role;
        bool root;
    };
    std::vector<Pending> pending;
    for (auto it = git_folders.rbegin(); it != git_folders.rend(); ++it)
        pending.push_back({*it, Role::GitFolder, true});
    std::set<std::pair<dev_t, ino_t>> seen;
    while (!pending.empty() && !out.irregular) {
        Pending next = std::move(pending.back());
        pending.pop_back();
        // A git folder may be reached through a link (".git" pointing elsewhere); nothing below is.
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (next.root ? 0 : O_NOFOLLOW);
        files::Fd fd(::open(next.folder.c_str(), flags));
        struct stat info;
        if (!fd || ::fstat(fd.get(), &info) != 0) {
            out.folders.emplace_back(next.folder, std::nullopt);  // gone meanwhile, or git reports it itself
            continue;
        }
        if (!seen.emplace(info.st_dev, info.st_ino).second) continue;
        out.folders.emplace_back(next.folder, trusted_stamp(info, began));
        DIR* dir = ::fdopendir(fd.get());
        if (!dir) {
            out.folders.back().second.reset();
            continue;
        }
        (void)fd.release();
        while (const dirent* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat entry_info;
                if (::fstatat(::dirfd(dir), entry->d_name, &entry_info, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = type_of(entry_info);
            }
            if (type == DT_REG) continue;
            if (type == DT_DIR) {
                Role role = role_of(next.role, name, ::dirfd(dir));
                if (role != Role::Skipped) pending.push_back({next.folder / name, role, false});
                continue;
            }
            fs::path path = next.folder / name;
            if (type == DT_LNK) {
                bool harmless = harmless_link(path);
                out.links.push_back(path);
                if (harmless) continue;
            }
            out.irregular = std::move(path);
            break;
        }
        ::closedir(dir);
    }
    return out;
}

}  // namespace git::git_folder
