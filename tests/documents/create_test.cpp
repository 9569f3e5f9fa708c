// Blank documents for agents: which provider's template is taken, the refused types, and the size
// limit; plus the open-ticket wait running out.

#include "documents/create.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "documents/bundled.hpp"
#include "documents/open.hpp"
#include "documents/store.hpp"
#include "provider_fixture.hpp"
#include "support/paths.hpp"
#include "support/runtime.hpp"

namespace documents_create_test {

namespace {

using nlohmann::json;
namespace install = documents::install;

// A data folder of its own for each test, with the built-in provider already in the store. User
// providers are built in folders beside the store and installed from there.
struct Home {
    testing_shell::TempDir dir;
    std::filesystem::path root;
    // XDG_DATA_HOME is set first, so that the store root asked for afterwards lies in the
    // temporary folder and not in the data of the user who runs the tests.
    Home() {
        ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
        documents::open::init(app::AppHandle{});
        root = *documents::root(app::AppHandle{});
        // The built-in refresh happens here, so the calls below send no event.
        EXPECT_TRUE(documents::bundled::refresh_once(root));
    }
    // Builds and installs a provider with one file type and a maxBytes of 10; the default blank is
    // exactly 10 bytes. The blank is written before inspect() because the install accepts only the
    // hash of the folder as it is then. Calling this again with the same id replaces the installed
    // provider.
    void add(const std::string& id, const json& type, const std::string& blank = "user blank") {
        auto folder = dir.path() / id;
        auto m = provider_fixture::manifest(id);
        m["fileTypes"] = json::array({type});
        m["maxBytes"] = 10;
        provider_fixture::make(folder, m);
        provider_fixture::write(folder / "blank.thing", blank);
        ASSERT_TRUE(install::install(root, folder, install::inspect(root, folder)->approval_hash));
    }
};

TEST(BlankTemplates, PicksTheBuiltInProviderAndRefusesWhatRunsCode) {
    Home home;
    home.add("com.example.sheets", {{"label", "Sheet"}, {"extensions", {"xlsx"}}, {"template", "blank.thing"}});
    // Leading dots and letter case are dropped before the lookup, so all three spellings find the
    // xlsx template. The user's provider offers one as well, and the built-in one still wins.
    for (const char* ext : {".XLSX", "xlsx", "..xlsx"}) {
        auto blank = documents::create::template_for(ext);
        ASSERT_TRUE(blank) << ext << ": " << blank.error();
        EXPECT_EQ(blank->provider_name, "Spreadsheet editor");
        EXPECT_EQ(blank->bytes, provider_fixture::read(home.root / "app.quillmark.spreadsheet" / "blank.xlsx"));
    }
    // The install itself succeeds; the refusal comes from template_for, even though this provider
    // has a template.
    home.add("com.example.exe", {{"label", "Program"}, {"extensions", {"exe"}}, {"template", "blank.thing"}});
    EXPECT_EQ(documents::create::template_for("EXE").error(), ".exe files cannot be created by agents.");
    // Nothing is left of ".." once its dots are dropped, which is why the sentence names a bare
    // dot.
    EXPECT_EQ(documents::create::template_for("..").error(),
              "No document provider can create . files. Install one that can, or create the file another way.");
    // Only ASCII letters are lowercased: the two bytes of the capital É come back unchanged in the
    // sentence.
    EXPECT_EQ(
        documents::create::template_for("xlsx\xC3\x89").error(),
        "No document provider can create .xlsx\xC3\x89 files. Install one that can, or create the file another way.");
}

TEST(BlankTemplates, PassesOverProvidersWithoutATemplateAndChecksTheSize) {
    Home home;
    // The folder holds blank.thing, but the file type names no template, so this provider is
    // passed over.
    home.add("com.example.first", {{"label", "Thing"}, {"extensions", {"thing"}}});
    home.add("com.example.second", {{"label", "Thing"}, {"extensions", {"thing"}}, {"template", "blank.thing"}},
             "0123456789");
    auto blank = documents::create::template_for("thing");
    ASSERT_TRUE(blank) << blank.error();
    EXPECT_EQ(blank->bytes, "0123456789");  // exactly maxBytes

    // Eleven bytes against a limit of 10. The install goes through, so the size is checked when
    // the template is asked for.
    home.add("com.example.second", {{"label", "Thing"}, {"extensions", {"thing"}}, {"template", "blank.thing"}},
             "0123456789!");
    EXPECT_EQ(documents::create::template_for("thing").error(), "The provider's template is too large.");
}

TEST(OpenTickets, AWaitThatRunsOutRemovesTheTicket) {
    runtime::init_main();  // the announcement is queued for a main loop that never runs
    documents::tickets::Tickets tickets;
    // This pointer is kept to count the holders at the end: a use count of 1 means that neither
    // the ticket nor the queued announcement still has the bytes.
    auto bytes = std::make_shared<const std::string>("abc");
    auto opened = tickets.open("p", "t", "/x/a.xlsx", bytes, app::AppHandle{}, std::chrono::milliseconds(50));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Quillmark did not open the document in time.");
    EXPECT_EQ(bytes.use_count(), 1);  // the queue let go of it
}

TEST(OpenTickets, DisplayPaths) {
    using documents::open::display_path;
    // The long UNC prefix becomes two backslashes instead of vanishing, since a share path needs
    // them; a drive path just loses its prefix.
    EXPECT_EQ(display_path("\\\\?\\UNC\\server\\share\\a.docx"), "\\\\server\\share\\a.docx");
    EXPECT_EQ(display_path("\\\\?\\C:\\x\\b.xlsx"), "C:\\x\\b.xlsx");
    EXPECT_EQ(display_path("/home/u/c.pdf"), "/home/u/c.pdf");
}

}  // namespace

}  // namespace documents_create_test
