/*
 * Checks how applications are detected and described, using a throwaway home and PATH folder
 * filled with tiny scripts. The fixture points the environment at those folders, then the tests
 * add or remove programs and compare App records or the serialized answer exactly. Detection keeps
 * its list between calls, so a test that changes the disk must call detected(true) before later
 * lookups see the change. The server-line parser is tested apart from this, with a table of inputs
 * and no fixture.
 */
#include "plugins/applications.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "plugins/app_discovery.hpp"
#include "support/json.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace fs = std::filesystem;
using namespace plugins;
using app_discovery::App;
using app_discovery::ServerLine;

namespace {

const std::string NOT_FOUND =
    R"({"installed":false,"canEdit":false,"connected":false,"driver":null,"message":"Not found on this computer. )"
    R"(Install it separately; Quillmark never installs applications."})";

// Relies on write to create missing parent folders: home/.local/bin, for one, is not made by the
// fixture.
void executable(const fs::path& path) {
    testing_shell::write(path, "#!/bin/sh\nexit 0\n");
    fs::permissions(path, fs::perms::owner_all);
}

std::string shown(std::string_view id) { return json::text(applications::availability(id)); }

// Each test runs in a process of its own: the environment and the detection cache are its own.
class Applications : public ::testing::Test {
protected:
    Applications() {
        fs::create_directories(home);
        fs::create_directories(bin);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("PATH", bin.c_str(), 1);
        // Values inherited from the machine running the test could otherwise lead detection out of
        // the temporary folder.
        for (const char* name : {"USERPROFILE", "APPDATA", "LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)"})
            ::unsetenv(name);
    }
    // Stays first: the initialisers of home and bin read dir, and members are initialised in order
    // of declaration.
    testing_shell::TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path bin = dir.path() / "bin";
};

TEST(AppDiscovery, ServerLineIsAProgramNameAndItsArguments) {
    struct Case {
        std::string mcp;
        std::optional<ServerLine> expected;
    };
    // Runs of blanks, Unicode ones included, separate words: "a_B-9", an em space, "x", two tabs,
    // "y" gives the name a_B-9 and arguments x and y. A name with a slash, a dot or a non-ASCII
    // letter gives no server line, nor does a text of blanks alone.
    const std::vector<Case> cases = {
        {"lumenfold-cli mcp", ServerLine{"lumenfold-cli", {"mcp"}}},
        {"  a_B-9\u2003x\t\ty \n", ServerLine{"a_B-9", {"x", "y"}}},
        {"tool", ServerLine{"tool", {}}},
        {"", std::nullopt},
        {" \t\u00a0", std::nullopt},
        {"/usr/bin/tool mcp", std::nullopt},
        {"tool.exe mcp", std::nullopt},
        {"./tool", std::nullopt},
        {"t\u00f6\u00f6l mcp", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app_discovery::server_line(c.mcp), c.expected) << c.mcp;
}

TEST_F(Applications, DetectionFindsServerAndOwnProgramAndIsKeptFor300Seconds) {
    // Stores an empty list, which is why the programs added below stay unseen until
    // detected(true).
    EXPECT_EQ(app_discovery::detected(false), std::vector<App>());
    EXPECT_EQ(shown("lumenfold"), NOT_FOUND);

    // The server on PATH, the application's own program in the user's bin folder; a second
    // application's server under LOCALAPPDATA's per-application folder.
    executable(bin / "lumenfold-cli");
    executable(home / ".local/bin/lumenfold");
    const fs::path local = dir.path() / "local";
    ::setenv("LOCALAPPDATA", local.c_str(), 1);
    executable(local / "Programs/Curvestead/bin/curvestead-cli");
    EXPECT_EQ(app_discovery::detected(false), std::vector<App>()) << "the earlier detection still holds";
    EXPECT_EQ(app_discovery::for_catalog("lumenfold"), std::nullopt);

    const App lumenfold{"lumenfold", "Lumenfold", "", (home / ".local/bin/lumenfold").string(),
                        app_mcp::McpServer{(bin / "lumenfold-cli").string(), {"mcp"}}};
    const std::string curvestead_cli = (local / "Programs/Curvestead/bin/curvestead-cli").string();
    // No separate program exists for this one, so its server's path also serves as the
    // application's own path.
    const App curvestead{"curvestead", "Curvestead", "", curvestead_cli, app_mcp::McpServer{curvestead_cli, {"mcp"}}};
    EXPECT_EQ(app_discovery::detected(true), (std::vector<App>{lumenfold, curvestead}));

    // The renewed list is what later calls see.
    fs::remove(bin / "lumenfold-cli");
    // The server file of lumenfold is already deleted here, yet it still shows as installed below,
    // because lookups read the stored list and not the disk.
    EXPECT_EQ(app_discovery::for_catalog("curvestead"), curvestead);
    EXPECT_EQ(app_discovery::for_catalog("Curvestead"), std::nullopt);
    EXPECT_EQ(shown("lumenfold"),
              R"({"installed":true,"canEdit":true,"connected":true,"driver":"mcp","message":"Installed. Agents use )"
              R"(it through its own MCP server; its window opens in a pane beside the terminal."})");
    EXPECT_EQ(shown("cellgarth"), NOT_FOUND);
    EXPECT_EQ(shown("nope"), NOT_FOUND);
}

TEST_F(Applications, TheOfficeSuiteIsInstalledButNotConnected) {
    const std::string OFFICE =
        R"({"installed":true,"canEdit":false,"connected":false,"driver":null,"message":"Installed, but it offers )"
        R"(no automation API Quillmark can use."})";
    EXPECT_EQ(shown("libreoffice-calc"), NOT_FOUND);

    const fs::path programs = dir.path() / "programs";
    ::setenv("ProgramFiles(x86)", programs.c_str(), 1);
    testing_shell::write(programs / "LibreOffice/program/soffice.exe", "");
    EXPECT_EQ(shown("libreoffice-calc"), OFFICE);
    // Removed so that soffice on PATH is alone responsible for the next answers. The suite's
    // answer follows the disk without a renewed detection.
    fs::remove_all(programs);

    executable(bin / "soffice");
    for (const char* id : {"libreoffice-writer", "libreoffice-calc", "libreoffice-impress"})
        EXPECT_EQ(shown(id), OFFICE) << id;
    for (const char* id : {"microsoft-word", "libreoffice", "LibreOffice-calc"}) EXPECT_EQ(shown(id), NOT_FOUND) << id;
    EXPECT_EQ(app_discovery::detected(true), std::vector<App>()) << "the suite brings no MCP server";
}

}  // namespace
