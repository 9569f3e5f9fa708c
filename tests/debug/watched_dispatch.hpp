#pragma once
// qm-dispatch with the watchdog on, for tests that read its standard error and exit status.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "dispatch_process.hpp"

namespace testing_shell {

class WatchedDispatch : public DispatchProcess {
public:
    WatchedDispatch(const std::filesystem::path& stderr_file, std::map<std::string, std::string> env)
        : DispatchProcess(with_watchdog(std::move(env)), stderr_file), m_stderr_file(stderr_file) {}

    std::string stderr_text() const {
        std::ifstream in(m_stderr_file);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // Waits until standard error contains `text`.
    bool stderr_shows(const std::string& text, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (stderr_text().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

private:
    static std::map<std::string, std::string> with_watchdog(std::map<std::string, std::string> env) {
        env["QM_DISPATCH_WATCHDOG"] = "1";
        return env;
    }
    std::filesystem::path m_stderr_file;
};

}  // namespace testing_shell
