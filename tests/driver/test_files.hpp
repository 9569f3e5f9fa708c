#pragma once
// Writing and reading the small real files that tests set up and check.

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace testing_shell {

// Writes `bytes` to `path` exactly, creating missing parent folders.
inline void write(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file's bytes; empty when it cannot be read. Copied by the buffer, not a character at a time:
// tests read files of tens of megabytes, which took half a minute under the sanitizer.
inline std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

// Everything below `root` by relative path: a file's bytes, "<dir>" for a folder, "-> target" for a
// link (never followed); what a test compares whole to show that nothing else was written.
inline std::map<std::string, std::string> tree(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        auto name = item.path().lexically_relative(root).string();
        if (item.is_symlink())
            out[name] = "-> " + std::filesystem::read_symlink(item.path()).string();
        else
            out[name] = item.is_directory() ? "<dir>" : read(item.path());
    }
    return out;
}

}  // namespace testing_shell
