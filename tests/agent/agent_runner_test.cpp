// The own agent's search: the candidate list of release and development builds, and which candidate
// wins over real files, links and folders in a temporary tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/agent_runner.hpp"
#include "temp_dir.hpp"

namespace agent_agent_runner_test {

namespace fs = std::filesystem;

namespace {

const std::string TRIPLE_NAME = "quillmark-agent-x86_64-unknown-linux-gnu";

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.string());
    return out;
}

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "agent";
}

}  // namespace

TEST(AgentCandidates, ReleaseBuildsLookOnlyBesideTheExecutable) {
    using agent_env::Candidates;
#ifdef NDEBUG
    EXPECT_EQ(agent_env::build_candidates(), Candidates::Installed);  // RelWithDebInfo counts as release
#else
    EXPECT_EQ(agent_env::build_candidates(), Candidates::WithDevelopment);
#endif
    EXPECT_EQ(texts(agent_env::candidates(fs::path("/opt/q"), fs::path("/w"), Candidates::Installed)),
              (std::vector<std::string>{"/opt/q/quillmark-agent", "/opt/q/binaries/" + TRIPLE_NAME,
                                        "/opt/q/../../binaries/" + TRIPLE_NAME}));
    EXPECT_EQ(texts(agent_env::candidates(fs::path("/opt/q"), fs::path("/w"), Candidates::WithDevelopment)),
              (std::vector<std::string>{"/opt/q/quillmark-agent", "/opt/q/binaries/" + TRIPLE_NAME,
                                        "/opt/q/../../binaries/" + TRIPLE_NAME, "/w/build/binaries/" + TRIPLE_NAME,
                                        "/w/src/agent/core/dist/cli.js", "/w/../src/agent/core/dist/cli.js",
                                        "/opt/q/../../src/agent/core/dist/cli.js", "/w/src/agent/core/src/cli.ts",
                                        "/w/../src/agent/core/src/cli.ts", "/opt/q/../../src/agent/core/src/cli.ts"}));
    // A folder that cannot be determined drops its candidates instead of making them relative.
    EXPECT_TRUE(agent_env::candidates(std::nullopt, fs::path("/w"), Candidates::Installed).empty());
    EXPECT_EQ(texts(agent_env::candidates(std::nullopt, fs::path("/w"), Candidates::WithDevelopment)),
              (std::vector<std::string>{"/w/build/binaries/" + TRIPLE_NAME, "/w/src/agent/core/dist/cli.js",
                                        "/w/../src/agent/core/dist/cli.js", "/w/src/agent/core/src/cli.ts",
                                        "/w/../src/agent/core/src/cli.ts"}));
    EXPECT_EQ(agent_env::candidates(fs::path("/opt/q"), std::nullopt, Candidates::WithDevelopment).size(), 5u);
}

TEST(AgentCandidates, TheFirstRegularFileWinsByItsCanonicalPath) {
    testing_shell::TempDir dir;
    const fs::path exe = dir.path() / "a" / "b" / "app";
    const fs::path cwd = dir.path() / "checkout";
    fs::create_directories(exe);
    fs::create_directories(cwd);
    const fs::path root = fs::canonical(dir.path());
    auto found = [&] {
        return agent_env::find_agent(agent_env::candidates(exe, cwd, agent_env::Candidates::WithDevelopment));
    };

    // Two levels up, through the unresolved "..".
    touch(dir.path() / "a" / "binaries" / TRIPLE_NAME);
    EXPECT_EQ(found().value(), (root / "a" / "binaries" / TRIPLE_NAME).string());
    // A folder beside the executable is no agent; a link there answers its target.
    fs::create_directories(exe / "quillmark-agent");
    EXPECT_EQ(found().value(), (root / "a" / "binaries" / TRIPLE_NAME).string());
    fs::remove(exe / "quillmark-agent");
    touch(dir.path() / "real-agent");
    fs::create_symlink(dir.path() / "real-agent", exe / "quillmark-agent");
    EXPECT_EQ(found().value(), (root / "real-agent").string());

    // A checkout with the built entry and the sources answers the built one.
    testing_shell::TempDir other;
    const fs::path work = other.path() / "w";
    touch(work / "src/agent/core/src/cli.ts");
    touch(work / "src/agent/core/dist/cli.js");
    EXPECT_EQ(agent_env::find_agent(agent_env::candidates(std::nullopt, work, agent_env::Candidates::WithDevelopment))
                  .value(),
              (fs::canonical(work) / "src/agent/core/dist/cli.js").string());
}

TEST(AgentCandidates, NotFoundListsTheCandidatesAsFormed) {
    testing_shell::TempDir dir;
    const auto tried =
        agent_env::candidates(dir.path() / "exe", dir.path() / "cwd", agent_env::Candidates::WithDevelopment);
    auto missing = agent_env::find_agent(tried);
    ASSERT_FALSE(missing);
    std::string expected = "quillmark-agent CLI not found. Tried: ";
    for (std::size_t i = 0; i < tried.size(); ++i) expected += (i ? ", " : "") + tried[i].string();
    EXPECT_EQ(missing.error(), expected);
    EXPECT_NE(expected.find(dir.path().string() + "/exe/../../binaries/"), std::string::npos);

    // A path that is no UTF-8 text is left out of the list, and found it is refused.
    const fs::path odd = dir.path() / "\xff-agent";
    auto listed = agent_env::find_agent({odd, dir.path() / "none"});
    EXPECT_EQ(listed.error(), "quillmark-agent CLI not found. Tried: " + (dir.path() / "none").string());
    touch(odd);
    EXPECT_EQ(agent_env::find_agent({odd}).error(), "non-utf8 path");
}

}  // namespace agent_agent_runner_test
