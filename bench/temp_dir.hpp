#pragma once
// Temporary folders for the benchmarks' fixtures, removed when the program ends. The list is never
// destroyed: the removal runs at exit, after the statics that hold the folders' names are gone.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

inline std::filesystem::path make_temp_dir(const std::string& stem) {
    static auto* made = new std::vector<std::filesystem::path>;
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    if (made->empty()) {
        std::atexit([] {
            std::error_code ignored;
            for (const auto& dir : *made) std::filesystem::remove_all(dir, ignored);
        });
    }
    made->emplace_back(pattern);
    return pattern;
}

}  // namespace bench
