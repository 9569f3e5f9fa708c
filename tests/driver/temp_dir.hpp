#pragma once
// A fresh temporary folder, removed with everything in it when the test ends.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace testing_shell {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm-test-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A home folder of its own for a driver process: HOME and the XDG folders inside one TempDir.
struct TempHome {
    TempDir dir;
    std::map<std::string, std::string> env() const {
        return {{"HOME", dir.path().string()},
                {"XDG_DATA_HOME", (dir.path() / "data").string()},
                {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                {"XDG_CACHE_HOME", (dir.path() / "cache").string()}};
    }
    std::filesystem::path app_data() const { return dir.path() / "data" / "com.hollowbrook.app"; }
};

}  // namespace testing_shell
