#pragma once
// The handle-bound file layer under project scopes: every component of a path is opened with
// openat(2) relative to its parent's handle and O_NOFOLLOW (folders O_DIRECTORY, the item
// O_NONBLOCK then fstat), so no symbolic link anywhere on the way is followed, and a link swapped
// in between two calls is refused instead of leading outside. Folders are listed and files read
// through their handles only.
//
// It serves folders and regular files only: a FIFO, socket or device is "Not a regular file."
// before any read (a FIFO would hold a thread for ever). Other refusals are "The path passes
// through a symbolic link.", "Not a folder.", "Not a file." or the system's text, all
// "file-unavailable".
//
// The program installs no layer (file_scope.hpp then answers its fixed text); test binaries call
// install().

#include <dirent.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/files/file_scope.hpp"
#include "support/result.hpp"

namespace plugins::file_handles {

// Test binaries only: the program keeps the layer out.
void install();
void uninstall();
bool installed();

// The absolute folder, opened from "/" one component at a time.
file_scope::FileResult<::files::Fd> open_root(std::string_view root);

// The item at `names` below the folder `base` (empty names: the folder itself).
file_scope::FileResult<file_scope::AuthorizedFile> open_below(int base, const std::vector<std::string_view>& names,
                                                              std::string path, bool folder);

struct Entry {
    std::string name;  // the system's bytes
    bool directory;    // the entry itself, a link to a folder is not one
};

// One pass over an opened folder's entries, through a duplicate of its handle.
class EntryReader {
public:
    explicit EntryReader(DIR* dir) : m_dir(dir) {}
    EntryReader(EntryReader&& other) noexcept : m_dir(std::exchange(other.m_dir, nullptr)) {}
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;
    EntryReader& operator=(EntryReader&&) = delete;
    ~EntryReader();
    // The next entry ("." and ".." skipped), none at the end, or the system's text.
    Result<std::optional<Entry>> next();

private:
    DIR* m_dir;
};

Result<EntryReader> entries(const file_scope::AuthorizedFile& folder);

}  // namespace plugins::file_handles
