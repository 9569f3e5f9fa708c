#pragma once
// The own agent where the program looks for it: a folder holding a link to build/qm-dispatch (the
// agent search starts at the running executable) and, beside it, a copy of the fake agent
// tests/fixtures/quillmark-agent, which reports its arguments and environment in "sidecar_ready".

#include <filesystem>
#include <string>

namespace own_agent {

inline const std::filesystem::path FAKE = QUILLMARK_SOURCE_DIR "/tests/fixtures/quillmark-agent";

// A hard link of qm-dispatch in `folder` (a copy across file systems); its path.
inline std::filesystem::path dispatch_in(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const auto target = folder / "qm-dispatch";
    std::error_code error;
    std::filesystem::create_hard_link(QM_DISPATCH_PATH, target, error);
    if (error) std::filesystem::copy_file(QM_DISPATCH_PATH, target);
    return target;
}

// A copy of the fake agent at `path`; its path.
inline std::filesystem::path fake_agent_at(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(FAKE, path, std::filesystem::copy_options::overwrite_existing);
    return path;
}

}  // namespace own_agent
