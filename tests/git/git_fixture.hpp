#pragma once
// Real repositories in a temporary folder. HOME and the XDG folders point into it and the system
// configuration is off, so neither the user's nor the machine's git configuration is ever read.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch_process.hpp"
#include "git/process.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace git_testing {

namespace fs = std::filesystem;

class GitFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_tmp.path() / "home");
        ::setenv("HOME", (m_tmp.path() / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_tmp.path() / "home" / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_tmp.path() / "home" / ".local" / "share").c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::unsetenv("GIT_DIR");
        ::unsetenv("GIT_WORK_TREE");
    }

    const fs::path& tmp() const { return m_tmp.path(); }

    // A fresh repository with an identity and "main" as its first branch.
    fs::path make_repo(const std::string& name = "repo") {
        fs::path dir = tmp() / name;
        fs::create_directories(dir);
        must(dir, {"init", "-q", "-b", "main"});
        must(dir, {"config", "user.name", "Test User"});
        must(dir, {"config", "user.email", "test@example.com"});
        must(dir, {"config", "commit.gpgsign", "false"});
        return dir;
    }

    // A bare repository with one commit on "main", and a clone of it with an identity.
    fs::path make_remote(const std::string& name = "remote.git") {
        fs::path seed = make_repo(name + "-seed");
        commit_file(seed, "README", "seed\n", "seed");
        fs::path bare = tmp() / name;
        must(tmp(), {"clone", "-q", "--bare", seed.string(), bare.string()});
        return bare;
    }

    fs::path clone(const fs::path& remote, const std::string& name) {
        fs::path dir = tmp() / name;
        must(tmp(), {"clone", "-q", remote.string(), dir.string()});
        must(dir, {"config", "user.name", "Test User"});
        must(dir, {"config", "user.email", "test@example.com"});
        return dir;
    }

    // Plain git for setting fixtures up (no guard, no runner).
    static git::process::Output run(const fs::path& dir, std::vector<std::string> args) {
        args.insert(args.begin(), {"-C", dir.string()});
        auto out = git::process::run("git", args);
        EXPECT_TRUE(out.has_value());
        return out.has_value() ? out.value() : git::process::Output{};
    }

    static std::string must(const fs::path& dir, const std::vector<std::string>& args) {
        auto out = run(dir, args);
        EXPECT_TRUE(out.success()) << args.front() << ": " << out.err;
        return out.out;
    }

    static void write(const fs::path& file, const std::string& bytes) { testing_shell::write(file, bytes); }
    static std::string read(const fs::path& file) { return testing_shell::read(file); }

    static void commit_file(const fs::path& repo, const std::string& path, const std::string& bytes,
                            const std::string& message = "change") {
        write(repo / path, bytes);
        must(repo, {"add", "--", path});
        must(repo, {"commit", "-q", "-m", message});
    }

    // Sends each {cmd, args} and returns the answers in order ({"ok": …} or {"err": …}).
    static std::vector<nlohmann::json> dispatch(const std::vector<std::pair<std::string, nlohmann::json>>& calls) {
        testing_shell::DispatchProcess process;
        std::vector<nlohmann::json> answers;
        int id = 0;
        for (const auto& [cmd, args] : calls) {
            process.send({{"id", ++id}, {"cmd", cmd}, {"args", args}, {"window", "main"}});
            auto answer = process.answer(id, std::chrono::seconds(60));
            if (answer) answer->erase("id");
            answers.push_back(answer ? *answer : nlohmann::json{{"missing", id}});
        }
        return answers;
    }

    static nlohmann::json call(const std::string& cmd, const nlohmann::json& args) {
        return dispatch({{cmd, args}})[0];
    }

    static nlohmann::json ok(const nlohmann::json& value) { return {{"ok", value}}; }
    static nlohmann::json err(const std::string& message) { return {{"err", message}}; }

private:
    testing_shell::TempDir m_tmp;
};

}  // namespace git_testing
