#pragma once
// Temporary files whose writer died. Every writer in support/fs holds a lock on its temporary
// sibling from creating it to renaming it, and the kernel drops the lock when the writer's process
// ends, however it ends; a temporary file nobody holds is therefore abandoned.

#include <filesystem>

namespace files {

// Removes the regular files "<temp_stem>.<8 hex digits>" that no living writer holds.
void remove_abandoned_temporaries(const std::filesystem::path& temp_stem);

}  // namespace files
