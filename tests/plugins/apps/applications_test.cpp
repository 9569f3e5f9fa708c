/*
 * Checks how applications are found on a computer, how the settings change that list, and what is
 * reported about each one. The fixture points the environment at an empty temporary folder; a test
 * then places stub programs there and asks again. Detection looks in PATH and per-user folders and
 * keeps its result for 300 seconds, so a new stub shows up only after a forced call or once the
 * clock has moved on. On top of the detected list, the settings hide some applications and add
 * others, while lookups by catalog id still see the hidden ones. Availability answers are compared
 * as exact JSON text, so their member order matters too.
 */
#include "plugins/apps/applications.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/config.hpp"
#include "plugins/apps/app_discovery.hpp"
#include "support/json.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace plugins_applications_test {

namespace fs = std::filesystem;
using namespace plugins;
using app_discovery::App;
using app_discovery::ServerLine;

namespace {

// An application that is not installed and an id nobody knows, such as "nope", both get this same
// answer.
const std::string NOT_FOUND =
    R"({"installed":false,"canEdit":false,"connected":false,"driver":null,"message":"Not found on this computer. )"
    R"(Install it separately; Quillmark never installs applications."})";

void executable(const fs::path& path) {
    testing_shell::write(path, "#!/bin/sh\nexit 0\n");
    fs::permissions(path, fs::perms::owner_all);
}

std::string shown(std::string_view id) { return json::text(applications::availability(id)); }

// Each test runs in a process of its own: the environment and the detection cache are its own.
class Applications : public ::testing::Test {
protected:
    // PATH holds only the empty bin folder, and the Windows variables are removed, so programs
    // installed on the real machine cannot turn up in a result. A test sets one of these variables
    // again when it wants that folder searched.
    Applications() {
        fs::create_directories(home);
        fs::create_directories(bin);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
        ::setenv("PATH", bin.c_str(), 1);
        for (const char* name : {"USERPROFILE", "APPDATA", "LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)"})
            ::unsetenv(name);
    }
    // The settings file: its "applications" section is read on every call.
    void settings(const json::Value& applications) {
        testing_shell::write(*config::path(), json::text(json::Value{{"applications", applications}}));
    }
    // This must stay the first member: home and bin are built from its path, and members are
    // initialised in the order they are declared.
    testing_shell::TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path bin = dir.path() / "bin";
};

TEST(AppDiscovery, ServerLineIsAProgramNameAndItsArguments) {
    struct Case {
        std::string mcp;
        std::optional<ServerLine> expected;
    };
    // The name may hold ASCII letters, digits, "_" and "-"; a slash, a dot or an ö refuses the
    // whole line. Unicode spaces separate words as well, and a run of them leaves no empty
    // argument: the second case gives a_B-9 with x and y. A line of spaces alone has no name and
    // gives nothing.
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
    // This first call fills the cache. An empty result is kept like any other, which is why the
    // programs created next stay unseen until a forced call.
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

    // The window program and the server are found separately: executable comes from the user's bin
    // folder, the server's command from PATH.
    const App lumenfold{"lumenfold", "Lumenfold", "", (home / ".local/bin/lumenfold").string(),
                        app_mcp::McpServer{(bin / "lumenfold-cli").string(), {"mcp"}}};
    // Curvestead has only its server on disk, so that path serves as its executable too.
    const std::string curvestead_cli = (local / "Programs/Curvestead/bin/curvestead-cli").string();
    const App curvestead{"curvestead", "Curvestead", "", curvestead_cli, app_mcp::McpServer{curvestead_cli, {"mcp"}}};
    // Passing true detects at once and replaces the kept list, and the 300 seconds count from
    // here.
    EXPECT_EQ(app_discovery::detected(true), (std::vector<App>{lumenfold, curvestead}));

    // The cache holds for 299 whole seconds; at 300 the next call detects again.
    fs::remove(home / ".local/bin/lumenfold");
    // The clock is moved by hand, so nothing waits. The window program is already gone, but at 299
    // seconds the old list still names it.
    app_discovery::advance_clock(std::chrono::seconds(299));
    EXPECT_EQ(app_discovery::detected(false), (std::vector<App>{lumenfold, curvestead}));
    app_discovery::advance_clock(std::chrono::seconds(1));
    // At 300 seconds the new detection no longer finds the window program, and executable falls
    // back to the server's path.
    auto lumenfold_alone = lumenfold;
    lumenfold_alone.executable = lumenfold.mcp->command;
    EXPECT_EQ(app_discovery::detected(false), (std::vector<App>{lumenfold_alone, curvestead}));
    executable(home / ".local/bin/lumenfold");
    EXPECT_EQ(app_discovery::detected(true), (std::vector<App>{lumenfold, curvestead}));

    // The renewed list is what later calls see.
    fs::remove(bin / "lumenfold-cli");
    // The server has just been deleted, yet the kept list still holds it, so the availability
    // below still says installed. Ids must match in case: "Curvestead" finds nothing.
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
    // The suite is looked up afresh on each call: it was not found a moment ago and is found now,
    // without a forced detection.
    testing_shell::write(programs / "LibreOffice/program/soffice.exe", "");
    EXPECT_EQ(shown("libreoffice-calc"), OFFICE);
    // With this copy gone, the next positive answer can come only from soffice on PATH.
    fs::remove_all(programs);

    executable(bin / "soffice");
    for (const char* id : {"libreoffice-writer", "libreoffice-calc", "libreoffice-impress"})
        EXPECT_EQ(shown(id), OFFICE) << id;
    // The suite answers to its three exact ids only, not to a bare "libreoffice" or another case.
    for (const char* id : {"microsoft-word", "libreoffice", "LibreOffice-calc"}) EXPECT_EQ(shown(id), NOT_FOUND) << id;
    EXPECT_EQ(app_discovery::detected(true), std::vector<App>()) << "the suite brings no MCP server";
}

TEST_F(Applications, TheSettingsHideDetectedAndAddCheckedApplications) {
    executable(bin / "lumenfold-cli");
    executable(bin / "curvestead-cli");
    const fs::path tool = dir.path() / "tools/Tool App";
    executable(tool);
    // Programs below WINDIR are refused as added applications, even when they exist and can run.
    const fs::path windows = dir.path() / "Win";
    executable(windows / "System32/notepad");
    ::setenv("WINDIR", windows.c_str(), 1);
    const std::string exe = tool.string();
    auto entry = [&](std::string id, std::string name, std::string prog_id, std::string path) {
        return json::Value{{"id", id}, {"name", name}, {"progId", prog_id}, {"executable", path}};
    };
    const std::string sixty_four(64, 'a');
    // The limit of 64 counts characters, not bytes: this name fits, and with one more "x" it is
    // refused.
    const std::string long_name = std::string(63, 'n') + "\u00e9";  // 64 characters, 65 bytes
    // Each entry breaks one rule or sits just inside it. An id of 64 characters passes and 65
    // fails. The progIds shell, MMC20.Application and WScript.Shell are refused, but
    // Shellfish.Application passes, so a shared beginning is not enough. Control characters in the
    // name, relative or missing paths, folders and the catalog's own ids are refused as well.
    json::Value add = json::Value::array({
        entry("  tool-a ", " Tool A\t", "Tool.App", " " + exe + " "),  // trimmed
        entry("-x", "Dash", "Dash_1.App", exe),
        entry("Upper", "Refused", "A.B", exe),
        entry(sixty_four + "b", "Refused", "A.B", exe),
        entry(sixty_four, "Sixty-four", "A.B", exe),
        entry("shell-a", "Refused", "shell", exe),
        entry("mmc", "Refused", "MMC20.Application", exe),
        entry("wsh", "Refused", "WScript.Shell", exe),
        entry("shellfish", "Shellfish", "Shellfish.Application", exe),
        entry("bad-prog", "Refused", "A-B", exe),
        entry("long-name", long_name + "x", "A.B", exe),
        entry("fit-name", long_name, "A.B", exe),
        entry("tab-name", "Tab\tName", "A.B", exe),
        entry("c1-name", "C1\u0085", "A.B", exe),
        entry("relative", "Refused", "A.B", "tools/Tool App"),
        entry("missing", "Refused", "A.B", exe + ".gone"),
        entry("folder", "Refused", "A.B", dir.path().string()),
        entry("windows", "Refused", "A.B", (windows / "System32/notepad").string()),
        entry("lumenfold", "Refused", "A.B", exe),  // hidden, still the catalog's
        entry("curvestead", "Refused", "A.B", exe),
        entry("tool-a", "Second", "A.B", exe),  // the first entry of an id wins
        json::Value{{"id", "no-prog"}, {"name", "No"}, {"executable", exe}},
        "not an object",
    });
    // The 7 is skipped because it is not text, and "Curvestead" hides nothing because its case
    // differs from the id.
    settings({{"hide", {"lumenfold", 7, "Curvestead"}}, {"add", add}});

    std::vector<std::string> ids;
    for (const auto& app : app_discovery::apps(false)) ids.push_back(app.id);
    // Detected applications come first, then the accepted entries in the order of the settings.
    EXPECT_EQ(ids, (std::vector<std::string>{"curvestead", "tool-a", "-x", sixty_four, "shellfish", "fit-name"}));
    const auto first = app_discovery::apps(false)[1];
    EXPECT_EQ(first, (App{"tool-a", "Tool A", "Tool.App", exe, std::nullopt}));
    EXPECT_EQ(json::text(first),
              R"({"id":"tool-a","name":"Tool A","progId":"Tool.App","executable":")" + exe + R"("})");

    // A hidden application is still the catalog's own.
    ASSERT_TRUE(app_discovery::for_catalog("lumenfold"));
    EXPECT_EQ(app_discovery::for_catalog("lumenfold")->mcp->command, (bin / "lumenfold-cli").string());
    // The lookup by id also finds applications added in the settings, not just those of the
    // catalog.
    EXPECT_EQ(app_discovery::for_catalog("tool-a"), first);
}

TEST_F(Applications, ASectionOfTheWrongShapeChangesNothing) {
    executable(bin / "lumenfold-cli");
    // The second section names lumenfold inside an object instead of a list, and that must not
    // hide it.
    const std::vector<std::string> detected_only = {"lumenfold"};
    for (const auto& section : {json::Value("text"), json::Value{{"hide", {{"lumenfold", true}}}},
                                json::Value{{"add", {{"id", "x"}}}}, json::Value(nullptr)}) {
        settings(section);
        // A rewrite within the same clock tick would look unchanged to the settings cache.
        fs::last_write_time(*config::path(), fs::last_write_time(*config::path()) + std::chrono::seconds(1));
        std::vector<std::string> ids;
        for (const auto& app : app_discovery::apps(false)) ids.push_back(app.id);
        EXPECT_EQ(ids, detected_only) << section;
    }
}

}  // namespace

}  // namespace plugins_applications_test
