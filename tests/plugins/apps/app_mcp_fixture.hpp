#pragma once
// What the application MCP tests share: the fake server and a wait for a process to end.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "support/process_list.hpp"

namespace app_mcp_fixture {

// tests/fixtures/fake-app-mcp; its header names its modes and tools.
inline const std::filesystem::path FAKE_SERVER = QUILLMARK_SOURCE_DIR "/tests/fixtures/fake-app-mcp";

// Whether the process ends within 30 s (a zombie counts as ended).
inline bool gone(std::uint32_t pid) {
    for (int i = 0; i < 600; ++i) {
        auto process = process_list::read_one(pid);
        if (!process || process->gone) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace app_mcp_fixture
