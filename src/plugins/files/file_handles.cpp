#include "plugins/files/file_handles.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace plugins::file_handles {

using file_scope::AuthorizedFile;
using file_scope::FileError;
using file_scope::FileResult;

namespace {

std::atomic<bool> s_installed{false};

constexpr std::string_view THROUGH_LINK = "The path passes through a symbolic link.";

// Why opening `name` below `dir` failed: a link, the wrong kind, or the system's text for `err`.
FileError refusal(int dir, const std::string& name, int err, bool want_folder) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return file_scope::unavailable(std::string(THROUGH_LINK));
        if (want_folder && !S_ISDIR(st.st_mode)) return file_scope::unavailable("Not a folder.");
        if (!want_folder && S_ISDIR(st.st_mode)) return file_scope::unavailable("Not a file.");
        if (!want_folder && !S_ISREG(st.st_mode)) return file_scope::unavailable("Not a regular file.");
    }
    return file_scope::unavailable(std::strerror(err));
}

FileResult<::files::Fd> open_folder(int dir, const std::string& name) {
    ::files::Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return refusal(dir, name, errno, true);
    return fd;
}

}  // namespace

void install() { s_installed = true; }
void uninstall() { s_installed = false; }
bool installed() { return s_installed; }

FileResult<::files::Fd> open_root(std::string_view root) {
    ::files::Fd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) return file_scope::unavailable(std::strerror(errno));
    for (auto name : file_scope::components(root)) current = FILE_TRY(open_folder(current.get(), std::string(name)));
    return current;
}

FileResult<AuthorizedFile> open_below(int base, const std::vector<std::string_view>& names, std::string path,
                                      bool folder) {
    AuthorizedFile item;
    item.path = std::move(path);
    if (names.empty()) {
        if (!folder) return file_scope::unavailable("Not a file.");
        item.file = ::files::Fd(::fcntl(base, F_DUPFD_CLOEXEC, 0));
        if (!item.file) return file_scope::unavailable(std::strerror(errno));
        item.entries_path = item.path;
        return item;
    }
    int dir = base;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        item.ancestors.push_back(FILE_TRY(open_folder(dir, std::string(names[i]))));
        dir = item.ancestors.back().get();
    }
    const std::string last(names.back());
    if (folder) {
        item.file = FILE_TRY(open_folder(dir, last));
        item.entries_path = item.path;
        return item;
    }
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the kind is checked before any read.
    item.file = ::files::Fd(::openat(dir, last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!item.file) return refusal(dir, last, errno, false);
    struct stat st {};
    if (::fstat(item.file.get(), &st) != 0) return file_scope::unavailable(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return file_scope::unavailable("Not a file.");
    if (!S_ISREG(st.st_mode)) return file_scope::unavailable("Not a regular file.");
    return item;
}

EntryReader::~EntryReader() {
    if (m_dir) ::closedir(m_dir);
}

Result<std::optional<Entry>> EntryReader::next() {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(m_dir);
        if (!entry) {
            if (errno != 0) return fail(std::strerror(errno));
            return std::optional<Entry>();
        }
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool directory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(m_dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return fail(std::strerror(errno));
            directory = S_ISDIR(st.st_mode);
        }
        return std::optional<Entry>(Entry{std::move(name), directory});
    }
}

Result<EntryReader> entries(const AuthorizedFile& folder) {
    ::files::Fd copy(::fcntl(folder.file.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return fail(std::strerror(errno));
    // The copy shares the file offset: rewinding makes every listing start at the first entry.
    ::lseek(copy.get(), 0, SEEK_SET);
    DIR* dir = ::fdopendir(copy.get());
    if (!dir) return fail(std::strerror(errno));
    (void)copy.release();
    return EntryReader(dir);
}

}  // namespace plugins::file_handles
