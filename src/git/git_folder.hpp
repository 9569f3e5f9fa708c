#pragma once
// What a repository's git folder holds. Git opens files all over it (info/exclude, info/grafts,
// shallow, every loose ref, the logs …), and a named pipe, socket or device among them keeps git
// waiting, and with it the one git lock of the process. A walk looks at every entry (without
// opening any) and finds the first that is not a regular file, a folder or a symbolic link to one
// of those (or to nothing): git writes nothing else there.
//
// Left out: the object stores ("objects" of each git folder, apart from "objects/info", and Git
// LFS's "lfs/objects"), which hold tens of thousands of files git reaches only by name; a child
// blocked opening a pipe there is ended by the runner's watch instead.
//
// A walk stays true while every folder it read keeps its identity and change time (an entry can
// only appear, go or change its kind through its folder, which changes that folder's time) and
// every link still leads where a walk would let it. Folders changed within the file system's time
// granularity of the walk are not trusted, so a change in the same tick is never missed.

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <vector>

namespace git::git_folder {

// A folder's identity and change time; none when it could not be read or changed too recently
// to be trusted.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
};

struct Walk {
    std::optional<std::filesystem::path> irregular;  // the first entry git must not open, if any
    std::vector<std::pair<std::filesystem::path, std::optional<Stamp>>> folders;
    std::vector<std::filesystem::path> links;

    // Whether a walk now would find the same (see above).
    bool still_holds() const;
};

// Walks each of `git_folders` (a git folder and the common folder it shares with its linked
// worktrees; one reached from another is walked once), stopping at the first irregular entry.
Walk walk(const std::vector<std::filesystem::path>& git_folders);

}  // namespace git::git_folder
