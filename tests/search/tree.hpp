#pragma once
// Builds small real trees for the search tests.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace search_test {

inline void write(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The paths below `root` of a file list, for comparisons.
template <typename List>
std::vector<std::string> relative(const List& files, const std::filesystem::path& root) {
    std::vector<std::string> out;
    std::string prefix = root.string() + "/";
    for (const auto& f : files) out.push_back(f.starts_with(prefix) ? f.substr(prefix.size()) : f);
    return out;
}

}  // namespace search_test
