#pragma once
// A temporary agent home and PATH for the agent-tool tests: fake tools are small shell scripts or
// plain files written into it. Each test runs in a process of its own, so the environment is free
// to change.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.hpp"
#include "test_files.hpp"

namespace cli_fixture {

namespace fs = std::filesystem;

// Writes `bytes` to `path` (parents created) with `mode`.
inline fs::path write(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
    testing_shell::write(path, bytes);
    fs::permissions(path, mode);
    return path;
}

// An executable `#!/bin/sh` script.
inline fs::path script(const fs::path& path, const std::string& body) {
    return write(path, "#!/bin/sh\n" + body + "\n", fs::perms(0755));
}

// Running, and not a zombie left for a parent that does not reap.
inline bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

// Ends within two seconds (a killed process needs a moment to become a zombie).
inline bool ends(pid_t pid) {
    for (int i = 0; i < 200 && alive(pid); ++i) ::usleep(10000);
    return !alive(pid);
}

class Home {
public:
    // HOME is `home()`, PATH holds only `bin()` (plus `extra_path` when given).
    explicit Home(const std::string& extra_path = "") {
        fs::create_directories(home());
        fs::create_directories(bin());
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home() / ".local/share").c_str(), 1);
        for (const char* name : {"USERPROFILE", "APPDATA", "CODEX_HOME", "CLAUDE_CONFIG_DIR", "GEMINI_CLI_HOME",
                                 "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL", "GEMINI_API_KEY",
                                 "GOOGLE_API_KEY", "GOOGLE_GENAI_USE_GCA", "GOOGLE_GENAI_USE_VERTEXAI"})
            ::unsetenv(name);
        std::string path = bin().string();
        if (!extra_path.empty()) path += ":" + extra_path;
        ::setenv("PATH", path.c_str(), 1);
    }

    fs::path root() const { return m_dir.path(); }
    fs::path home() const { return m_dir.path() / "home"; }
    fs::path bin() const { return m_dir.path() / "bin"; }

private:
    testing_shell::TempDir m_dir;
};

}  // namespace cli_fixture
