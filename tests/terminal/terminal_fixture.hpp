#pragma once
// A real terminal environment for tests: the runtime's main loop, a recording shell, and HOME and the
// XDG folders in a temporary folder. Helpers read a terminal's events back.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "main_loop.hpp"
#include "recording_shell.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"
#include "temp_dir.hpp"
#include "terminal/hooks.hpp"
#include "terminal/pty.hpp"
#include "terminal/pty_commands.hpp"

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime::init_main();
        ::setenv("HOME", dir.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    }
    void TearDown() override {
        // Hooks registered by a test capture its locals: drop them before terminals end.
        pty::hooks::update([](pty::hooks::Hooks& h) { h = {}; });
        pty::commands::pty_cleanup_all();
    }

    Result<pty::commands::PtyEnsured> ensure(const std::string& id, std::vector<std::string> args,
                                             std::vector<std::pair<std::string, std::string>> env = {},
                                             bool jsonl = false, std::string shell = "/bin/sh") {
        return pty::commands::pty_ensure(app, id, std::move(shell), std::move(args), std::nullopt, std::move(env),
                                         jsonl, false);
    }

    // The decoded data of every "pty-data-" event of the terminal, in order.
    std::string data_of(const std::string& id) const {
        std::string out;
        for (const auto& e : shell.emitted)
            if (e.event == "pty-data-" + id)
                out += base64::decode(json::Value::parse(e.payload)["data"].get<std::string>()).value();
        return out;
    }
    bool exited(const std::string& id) const {
        for (const auto& e : shell.emitted)
            if (e.event == "pty-exit-" + id) return true;
        return false;
    }
    bool wait_exit(const std::string& id) {
        return testing_shell::pump_until([&] { return exited(id); });
    }
    static bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0; }

    testing_shell::TempDir dir;
    testing_shell::RecordingShell shell;
    app::AppHandle app{&shell};
};
