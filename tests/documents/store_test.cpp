// The provider store and the built-in providers on real folders: installs and replacements,
// approval re-checks, hand-edited indexes, the origin salt and the built-in removal record.

#include "documents/store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "documents/bundled.hpp"
#include "documents/origins.hpp"
#include "provider_fixture.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"

namespace documents_store_test {

namespace {

using nlohmann::json;
using provider_fixture::read;
using provider_fixture::write;
namespace install = documents::install;
namespace bundled = documents::bundled;

// Each test gets its own temporary folder holding a valid provider source. The store root is just
// a path here: the first install, or the first write into it, has to create the folder. The member
// order matters, since root and source are built from dir and so must be declared after it.
struct Store {
    testing_shell::TempDir dir;
    std::filesystem::path root = dir.path() / "document-providers";
    std::filesystem::path source = dir.path() / "source";

    Store() { provider_fixture::make(source); }

    // Inspects the source afresh on each call, so the hash matches the bytes there now; one taken
    // before an edit no longer approves the folder. The result is used without a check, so call
    // this while the source still passes inspection.
    std::string hash() { return install::inspect(root, source)->approval_hash; }
    // Lists working entries that an install or refresh should have cleared away. The removal
    // record is excepted by name because it is meant to stay. The root must exist, or the
    // directory iterator throws.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root)) {
            auto name = entry.path().filename().string();
            if (name.starts_with(".staging-") || name.starts_with(".old-") ||
                (name.starts_with(".bundled-") && name != bundled::REMOVED_FILE))
                names.push_back(name);
        }
        return names;
    }
};

// Installs two providers, then the first one again with an added file. The index must still hold
// two entries, with the replaced provider moved from first to last.
TEST(Store, InstallsReplacesAndKeepsOneEntryAtTheEnd) {
    Store s;
    auto other = s.dir.path() / "other";
    provider_fixture::make(other, provider_fixture::manifest("org.example.other"));
    ASSERT_TRUE(install::install(s.root, s.source, s.hash()));
    ASSERT_TRUE(install::install(s.root, other, install::inspect(s.root, other)->approval_hash));
    auto inspection = install::inspect(s.root, s.source);
    ASSERT_TRUE(inspection);
    // The inspection reports the version already installed under the same id, which is how a
    // replacement is told from a first install.
    EXPECT_EQ(inspection->replaces, "1.0.0");
    // The three files are the manifest, the entry page and the template that the fixture writes.
    EXPECT_EQ(inspection->files, 3u);

    write(s.source / "extra.js", "1");
    // The hash is taken again here because extra.js changed the folder since the inspection above.
    auto installed = install::install(s.root, s.source, s.hash());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read(s.root / "com.example.viewer" / "extra.js"), "1");
    EXPECT_TRUE(s.leftovers().empty());
    auto index = install::read_index(s.root);
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[1].id, "com.example.viewer");
    EXPECT_EQ(read(s.root / "approved.json").back(), '}');  // no final line end
    auto text = json::parse(read(s.root / "approved.json"));
    // A parsed object iterates its keys in sorted order, so this says that no key of the entry
    // sorts before approvalHash.
    EXPECT_EQ(text["providers"][0].begin().key(), "approvalHash");

    // This hash approves extra.js holding "1". After the edit to "2" the install must refuse it,
    // and the copy already in the store must still read "1".
    auto old_hash = s.hash();
    write(s.source / "extra.js", "2");
    EXPECT_EQ(install::install(s.root, s.source, old_hash).error(),
              "The provider changed after it was reviewed. Review it again.");
    EXPECT_EQ(read(s.root / "com.example.viewer" / "extra.js"), "1");
}

TEST(Store, ChecksFolderContents) {
    Store s;
    // Each case takes one file out of an otherwise valid folder, so the error can come from that
    // file alone.
    struct Case {
        const char* name;
        void (*change)(const std::filesystem::path&);
        std::string error;
    } cases[] = {
        {"no manifest", [](const auto& f) { std::filesystem::remove(f / "quillmark-provider.json"); },
         "This folder has no quillmark-provider.json."},
        {"no entry", [](const auto& f) { std::filesystem::remove(f / "index.html"); },
         "The entry page \"index.html\" is missing."},
        {"no template", [](const auto& f) { std::filesystem::remove(f / "blank.thing"); },
         "The template \"blank.thing\" is missing."},
    };
    // A new folder for each case keeps one case's removal from showing up in the next.
    for (const auto& c : cases) {
        testing_shell::TempDir dir;
        provider_fixture::make(dir.path());
        c.change(dir.path());
        EXPECT_EQ(install::checked(dir.path()).error(), c.error) << c.name;
    }
    // Rewrites the source's manifest with an id under the reserved prefix. The folder is otherwise
    // valid, so the refusal is about the id.
    provider_fixture::make(s.source, provider_fixture::manifest("app.quillmark.viewer"));
    EXPECT_EQ(documents::user_inspection(s.root, s.source).error(),
              "\"app.quillmark.viewer\" is reserved for providers included with Quillmark.");
}

TEST(Store, ListsChangedFilesAfterTheCacheEmpties) {
    Store s;
    ASSERT_TRUE(install::install(s.root, s.source, s.hash()));
    ASSERT_TRUE(install::approved(s.root, "com.example.viewer"));
    write(s.root / "com.example.viewer" / "index.html", "changed");
    EXPECT_TRUE(install::approved(s.root, "com.example.viewer"));  // cached until the next index write
    // Dropping the cache stands in for an index write: the next lookup has to read the files again
    // and then finds the changed page.
    install::invalidate();
    auto list = install::list(s.root);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].error, std::string(install::CHANGED));
    EXPECT_FALSE(install::approved(s.root, "com.example.viewer"));
    // The 46 characters end just after "er, so they fix the order of the fields and show that an
    // absent manifest is written as null, not left out. The leading :: is needed because plain
    // json names nlohmann::json here.
    EXPECT_EQ(::json::text(list[0]).substr(0, 46), R"({"id":"com.example.viewer","manifest":null,"er)");
}

TEST(Store, HandEditedIndexesNeverReachOutsideTheStore) {
    Store s;
    ASSERT_TRUE(install::install(s.root, s.source, s.hash()));
    // A sibling of the store root, so "../precious" leads straight to it. It holds the same files
    // as the source, and the index below gives it the source's hash, so wrong contents are no
    // reason to turn it away.
    auto outside = s.dir.path() / "precious";
    provider_fixture::make(outside);
    auto hash = s.hash();
    // Of these seven entries just the last is usable. The one before it has the right id but a
    // number for a hash, and must be dropped without hiding the good entry that follows.
    json index = {{"providers", json::array({{{"id", ".."}, {"approvalHash", hash}},
                                             {{"id", ".hidden"}, {"approvalHash", hash}},
                                             {{"id", ""}, {"approvalHash", hash}},
                                             {{"id", "../precious"}, {"approvalHash", hash}},
                                             {{"id", "com.example.viewer/../../precious"}, {"approvalHash", hash}},
                                             {{"id", "com.example.viewer"}, {"approvalHash", 5}},
                                             {{"id", "com.example.viewer"}, {"approvalHash", hash}}})}};
    write(s.root / "approved.json", index.dump());
    install::invalidate();
    auto list = install::list(s.root);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "com.example.viewer");
    // These ids stand in the index file, yet remove must treat them as not installed; joined to
    // the root they would lead out of the store and delete a folder there.
    for (const char* id : {"..", "../precious", "com.example.viewer/../../precious"})
        EXPECT_EQ(install::remove(s.root, id).error(), "That provider is not installed.") << id;
    EXPECT_TRUE(std::filesystem::exists(outside / "index.html"));

    // An index that cannot be parsed counts as having no providers, not as a failure.
    write(s.root / "approved.json", "not json");
    install::invalidate();
    EXPECT_TRUE(install::list(s.root).empty());

    // Puts the hand-edited index back. Removing the one usable entry rewrites the file, and the
    // six unusable ones go with it, which leaves an empty list.
    write(s.root / "approved.json", index.dump());
    ASSERT_TRUE(install::remove(s.root, "com.example.viewer"));
    EXPECT_FALSE(std::filesystem::exists(s.root / "com.example.viewer"));
    EXPECT_EQ(read(s.root / "approved.json"), "{\n  \"providers\": []\n}");
}

TEST(Store, SaltFileIsUsedVerbatimOrReplaced) {
    testing_shell::TempDir home;
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    // The variable must be set before this call, as the data folder is looked up from it.
    auto folder = paths::app_data_dir() / "document-providers";
    write(folder / ".origin-salt", "0123456789abcdef0123456789ABCDEF\n");  // a line end makes it invalid
    auto root = documents::root(app::AppHandle{});
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, folder);
    auto salt = read(folder / ".origin-salt");
    EXPECT_EQ(salt.size(), 32u);
    // The old text without its line end would also be 32 characters long, so this shows that the
    // salt was replaced and not trimmed.
    EXPECT_NE(salt, "0123456789abcdef0123456789ABCDEF");
    // The key follows the salt now in force.
    EXPECT_EQ(documents::origins::key("p", "s").size(), 32u);
}

// The counterpart of the test above: 32 hex digits with no line end are valid in upper case too,
// and the file must keep them as they are, not lower-cased.
TEST(Store, UpperCaseSaltIsKept) {
    testing_shell::TempDir home;
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    auto folder = paths::app_data_dir() / "document-providers";
    write(folder / ".origin-salt", "0123456789ABCDEF0123456789ABCDEF");
    ASSERT_TRUE(documents::root(app::AppHandle{}));
    EXPECT_EQ(read(folder / ".origin-salt"), "0123456789ABCDEF0123456789ABCDEF");
}

TEST(Bundled, RefreshesOnceAndRespectsRemoval) {
    Store s;
    // The store folder does not exist yet at this point, and listing must still name the built-in
    // provider as not installed.
    auto rows = bundled::list(s.root);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "spreadsheet");
    EXPECT_EQ(rows[0].manifest.id, "app.quillmark.spreadsheet");
    EXPECT_FALSE(rows[0].installed);

    write(s.root / bundled::REMOVED_FILE, "{broken");  // read as empty: the refresh goes ahead
    EXPECT_TRUE(bundled::refresh_once(s.root));
    EXPECT_FALSE(bundled::refresh_once(s.root));
    EXPECT_TRUE(bundled::list(s.root)[0].installed);
    EXPECT_TRUE(s.leftovers().empty());
    // The refresh also replaced the broken record with a valid empty one.
    EXPECT_EQ(read(s.root / bundled::REMOVED_FILE), "[]");
    // Compares the installed copy with the built-in files byte for byte, each under its own
    // relative path.
    auto files = bundled::spreadsheet_files();
    ASSERT_EQ(files.size(), 16u);
    for (const auto& [path, bytes] : files) EXPECT_EQ(read(s.root / "app.quillmark.spreadsheet" / path), bytes) << path;

    ASSERT_TRUE(install::remove(s.root, "app.quillmark.spreadsheet"));
    // The test makes the record itself, as a step apart from taking the files out of the store.
    bundled::set_removed(s.root, "app.quillmark.spreadsheet", true);
    EXPECT_EQ(read(s.root / bundled::REMOVED_FILE), R"(["app.quillmark.spreadsheet"])");
    // Built-in names are matched by exact case, so the capital S finds nothing.
    EXPECT_EQ(bundled::install_bundled(s.root, "Spreadsheet").error(),
              "No bundled document provider named Spreadsheet.");
    // Installing by name is a request to have the provider back, so it must also take the id off
    // the removal record.
    ASSERT_TRUE(bundled::install_bundled(s.root, "spreadsheet"));
    EXPECT_EQ(read(s.root / bundled::REMOVED_FILE), "[]");
}

// A built-in provider counts as installed while its files still match. One altered file turns that
// off in the built-in list and shows as an error in the store's own list.
TEST(Bundled, ChangedInstalledFileIsNotCurrent) {
    Store s;
    ASSERT_TRUE(bundled::install_bundled(s.root, "spreadsheet"));
    write(s.root / "app.quillmark.spreadsheet" / "main.js", "changed");
    // Without this, the approval cached at install time could still answer for the old bytes.
    install::invalidate();
    EXPECT_FALSE(bundled::list(s.root)[0].installed);
    EXPECT_EQ(install::list(s.root)[0].error, std::string(install::CHANGED));
}

}  // namespace

}  // namespace documents_store_test
