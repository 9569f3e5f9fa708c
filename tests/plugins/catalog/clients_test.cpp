/*
 * Exercises adding, listing, connecting and forgetting MCP clients on real files in a temporary
 * directory. Adding records a client in a private list and leaves its configuration alone;
 * connecting then writes or removes an entry there that carries the bridge path and the client's
 * id. Listing looks into that configuration to say whether the client is registered, or why not,
 * and forgetting drops the record along with the client's own entry. A process-wide lock and a
 * revision counter are shared state that the tests read or set directly.
 */
#include "plugins/catalog/clients.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "plugins/catalog/plugin_settings.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace plugins_clients_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace plugins::clients;
using testing_shell::write;

namespace {

// Messages are compared whole, so new wording in the tested code has to be repeated here.
const std::string FOREIGN = "Another install already registered a \"quillmark\" server here";
const std::string OFF = "The quillmark MCP server is disabled in this agent's configuration";
const std::string BOM = "\xEF\xBB\xBF";

std::string bytes(const fs::path& path) { return testing_shell::read(path); }
// The writer's one-time backup beside the file.
fs::path backup(const fs::path& path) { return path.parent_path() / (path.stem().string() + ".quillmark-backup"); }

// One client file per format: comments, another server, a byte order mark on one.
struct Fixture {
    ClientFormat format;
    const char* file;
    std::string text;
};
// Tests pick entries 0 and 1 by index, so keep those two in place. The texts differ in what a
// rewrite could lose: comments, a trailing comma, a key ahead of the servers, a single line
// without a final newline.
const std::vector<Fixture> FIXTURES = {
    {ClientFormat::Json, "a.json", "{\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\"}\n  }\n}\n"},
    {ClientFormat::TypedJson, "b.jsonc",
     BOM + "{\n  // mine\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\"}, // keep\n  },\n}\n"},
    {ClientFormat::OpenCode, "c.json", "{\n  \"theme\": \"dark\",\n  \"mcp\": {\"other\": {\"type\": \"local\"}}\n}\n"},
    {ClientFormat::Copilot, "d.json", "{\"mcpServers\": {\"other\": {\"type\": \"local\"}}}"},
    {ClientFormat::Toml, "e.toml", "# servers\n[mcp_servers.other]\ncommand = \"x\"\n"},
};

// Gives each test its own home, runtime directory and configuration files. The plugins directory
// is deliberately not created, so the tested code has to cope with its absence.
class Clients : public ::testing::Test {
protected:
    Clients() {
        fs::create_directories(home);
        fs::create_directories(bin);
        fs::create_directories(files);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("PATH", bin.c_str(), 1);
        // A stand-in runtime: the entry names "node", which only has to be found on PATH.
        write(bin / "node", "#!/bin/sh\nexit 0\n");
        fs::permissions(bin / "node", fs::perms::owner_all);
    }
    // Writes the fixture's text afresh on each call, so calling it again also resets the file.
    fs::path file(const Fixture& f) {
        write(files / f.file, f.text);
        return files / f.file;
    }
    // A failed listing is recorded as a test failure and becomes an empty vector, so the test
    // carries on.
    std::vector<ClientStatus> listed() {
        auto result = list(plugins, bridge);
        EXPECT_TRUE(result) << result.error();
        return result ? *result : std::vector<ClientStatus>{};
    }
    // Ids are generated while adding, so the tests read them back from the stored list. This works
    // only while exactly one client is stored.
    std::string only_id() {
        auto all = read(plugins);
        EXPECT_TRUE(all && all->size() == 1U);
        return all->at(0).id;
    }
    std::string clients_file() { return bytes(plugins / CLIENTS_FILE); }

    // Members are initialised in declaration order: `dir` must stay first because the paths start
    // from it, and `plugins` must precede `bridge`.
    testing_shell::TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path bin = dir.path() / "bin";
    fs::path files = dir.path() / "files";
    fs::path plugins = dir.path() / "data" / "plugins";
    // Only this text matters to the tests: as the first argument of an entry it marks the entry as
    // belonging to this install.
    std::string bridge = (plugins / "mcp-bridge.cjs").string();
};

TEST_F(Clients, AddStoresTheClientPrivatelyAndLeavesItsFileAlone) {
    // A list file that does not exist yet reads as no clients, not as an error.
    EXPECT_TRUE(read(plugins)->empty());
    const auto path = file(FIXTURES[0]);
    // Taken before adding, to show below that adding does not move the revision; connecting does.
    const auto revision = plugins::catalog::REVISION.load();
    // The spaces around the name are trimmed before it is stored, as the expected file text shows.
    auto added = add(plugins, "  My client  ", path, ClientFormat::Json);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(bytes(path), FIXTURES[0].text);
    EXPECT_EQ(plugins::catalog::REVISION.load(), revision);

    const std::string id = only_id();
    EXPECT_TRUE(uuid::is_valid(id));
    // In the 8-4-4-4-12 layout of a UUID, index 14 is the first digit of the third group (8 + 1 +
    // 4 + 1), which holds the version; 4 means random.
    EXPECT_EQ(id[14], '4');
    // Compared as bytes, which fixes the member order, the indent of two spaces and the lack of a
    // final newline.
    EXPECT_EQ(clients_file(), "[\n  {\n    \"id\": \"" + id +
                                  "\",\n    \"name\": \"My client\",\n    \"configPath\": \"" + path.string() +
                                  "\",\n    \"format\": \"json\"\n  }\n]");
    struct stat st {};
    ASSERT_EQ(::stat((plugins / CLIENTS_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);

    auto all = listed();
    ASSERT_EQ(all.size(), 1U);
    // Compared as parsed JSON, so member order is free, but the null members must be present.
    EXPECT_EQ(Json::parse(json::text(all[0])),
              Json::parse(R"({"id": ")" + id + R"(", "name": "My client", "configPath": ")" + path.string() +
                          R"(", "format": "json", "registered": false, "error": null, "activity": null})"));
}

TEST_F(Clients, AddRefusesBadInputAndWritesNothing) {
    const auto json = file(FIXTURES[0]);
    const auto jsonc = file(FIXTURES[1]);
    write(files / "caps.JSON", "{}");
    write(files / "empty.json", "");
    write(files / "taken.json", R"({"mcpServers": {"quillmark": {"command": "node", "args": ["/other/b.cjs"]}}})");
    write(files / "broken.json", R"({"mcpServers": [)");
    // A directory with a fitting extension, so only the check for a regular file can refuse it.
    fs::create_directories(files / "x.json");
    // The link has another name but leads to a.json, which is registered below. Its refusal shows
    // that duplicates are judged by the file reached, not by how the path is spelled.
    fs::create_symlink(json, files / "link.json");
    ASSERT_TRUE(add(plugins, "first", json, ClientFormat::Json));

    const std::string name_text = "Use a client name between 1 and 80 characters";
    const std::string path_text = "Select an existing MCP configuration file with an absolute path";
    const std::string ext_text = "Select a JSON/JSONC or TOML configuration matching the selected format";
    struct Case {
        std::string name;
        fs::path path;
        ClientFormat format;
        std::string error;  // empty: accepted
    };
    // One character but two bytes in UTF-8: 80 of them make 160 bytes and must still be accepted,
    // so the limit counts characters. The extra "e" makes 81.
    const std::string wide = "\u00e9";
    std::string eighty, eighty_one;
    for (int i = 0; i < 80; ++i) eighty += wide;
    eighty_one = eighty + "e";
    // Order matters: b.jsonc is refused several times before the row with 80 characters registers
    // it. Moved up, that row would give the later ones a duplicate to trip over.
    const std::vector<Case> cases = {
        {eighty_one, jsonc, ClientFormat::TypedJson, name_text},
        {"   ", jsonc, ClientFormat::TypedJson, name_text},
        {"a\tb", jsonc, ClientFormat::TypedJson, name_text},
        {"ok", "files/b.jsonc", ClientFormat::TypedJson, path_text},
        {"ok", files / "missing.json", ClientFormat::Json, path_text},
        {"ok", files / "x.json", ClientFormat::Json, path_text},
        {"ok", jsonc, ClientFormat::Toml, ext_text},
        {"ok", files / "caps.JSON", ClientFormat::Json, ext_text},
        {"ok", files / "link.json", ClientFormat::Json, "This configuration is already registered"},
        {"ok", files / "taken.json", ClientFormat::Json, FOREIGN},
        {"ok", files / "broken.json", ClientFormat::Json, ""},  // filled below: the reader's message
        {eighty, jsonc, ClientFormat::TypedJson, ""},
        {"ok", files / "empty.json", ClientFormat::Copilot, ""},
    };
    for (const auto& c : cases) {
        // Taken anew for each row, because accepted rows make the list grow.
        const std::string before = clients_file();
        auto done = add(plugins, c.name, c.path, c.format);
        // The exact message is left open here; it must only not quote the content of the broken
        // file.
        if (c.path.filename() == "broken.json") {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().find("mcpServers"), std::string::npos) << "no excerpt: " << done.error();
        } else if (c.error.empty()) {
            EXPECT_TRUE(done) << c.path << ": " << (done ? "" : done.error());
            continue;
        } else {
            EXPECT_EQ(done ? "" : done.error(), c.error) << c.path;
        }
        EXPECT_EQ(clients_file(), before) << c.path;
    }
    // The client added up front plus the two accepted rows.
    EXPECT_EQ(read(plugins)->size(), 3U);
}

TEST_F(Clients, ConnectListDisconnectAndForgetInEveryFormat) {
    for (const auto& f : FIXTURES) {
        SCOPED_TRACE(f.file);
        // Drops the previous format's list, so that only_id finds a single client.
        fs::remove_all(plugins);
        const auto path = file(f);
        ASSERT_TRUE(add(plugins, "c", path, f.format));
        const std::string id = only_id();

        auto revision = plugins::catalog::REVISION.load();
        auto on = connect(plugins, id, bridge, true);
        ASSERT_TRUE(on) << on.error();
        // One step for each successful connect call, counted from the value read just before.
        EXPECT_EQ(plugins::catalog::REVISION.load(), revision + 1);
        const std::string connected = bytes(path);
        EXPECT_NE(connected.find("--client"), std::string::npos);
        EXPECT_NE(connected.find(id), std::string::npos);
        EXPECT_NE(connected.find("other"), std::string::npos);
        // Checked in both directions: b.jsonc must keep its byte order mark and the others must
        // not gain one.
        EXPECT_EQ(connected.starts_with(BOM), f.text.starts_with(BOM));
        auto all = listed();
        ASSERT_EQ(all.size(), 1U);
        EXPECT_TRUE(all[0].registered);
        EXPECT_EQ(all[0].error, std::nullopt);

        // Connected again: nothing written, the revision still moves.
        ASSERT_TRUE(connect(plugins, id, bridge, true));
        EXPECT_EQ(bytes(path), connected);
        EXPECT_EQ(plugins::catalog::REVISION.load(), revision + 2);

        ASSERT_TRUE(connect(plugins, id, bridge, false));
        // Every format comes back whole, the blank line before a TOML table with it.
        EXPECT_EQ(bytes(path), f.text);
        EXPECT_EQ(bytes(backup(path)), f.text) << "one-time backup of the first write";
        EXPECT_FALSE(listed()[0].registered);
        // Disconnecting twice is reported as an error, because there is no entry left to take out.
        auto again = connect(plugins, id, bridge, false);
        EXPECT_EQ(again ? "" : again.error(),
                  "This client does not contain its Quillmark connection; nothing was removed");

        // Connected again so that forgetting has an entry to remove, not just a record.
        ASSERT_TRUE(connect(plugins, id, bridge, true));
        ASSERT_TRUE(forget(plugins, id, bridge));
        // A second cycle too: nothing grows.
        EXPECT_EQ(bytes(path), f.text);
        // Removing the last client leaves an empty array in the file; the file itself stays.
        EXPECT_EQ(clients_file(), "[]");
        auto gone = forget(plugins, id, bridge);
        EXPECT_EQ(gone ? "" : gone.error(), "Unknown MCP client");
        // The backup sits beside the configuration, where clearing the plugins directory does not
        // reach it.
        fs::remove(backup(path));
    }
}

TEST_F(Clients, EntriesOfOtherConnectionsAndSwitchedOffOnesAreNeverTouched) {
    const auto path = files / "a.json";
    write(path, "{}");
    ASSERT_TRUE(add(plugins, "c", path, ClientFormat::Json));
    const std::string id = only_id();
    // The right bridge but another client's id: same install, different connection.
    const std::string other = R"({"mcpServers": {"quillmark": {"command": "node", "args": [")" + bridge +
                              R"(", "--client", "11111111-2222-4333-8444-555555555555"]}}})";
    // Bridge and id both match, but the entry is switched off.
    const std::string off = R"({"mcpServers": {"quillmark": {"command": "node", "enabled": false, "args": [")" +
                            bridge + R"(", "--client", ")" + id + R"("]}}})";
    // Bridge and id are both present, yet the first argument is another script, so the entry
    // counts as foreign. The position of the bridge path decides, not its mere presence.
    const std::string elsewhere = R"({"mcpServers": {"quillmark": {"command": "node", "args": ["/x/b.cjs", ")" +
                                  bridge + R"(", "--client", ")" + id + R"("]}}})";
    const std::string OTHER = "The quillmark entry belongs to another connection; it was left unchanged";

    write(path, other);
    EXPECT_EQ(listed()[0].error, OTHER);
    // Neither connecting nor disconnecting may touch the entry, so both must fail and leave the
    // bytes alone.
    for (bool connected : {true, false}) {
        auto done = connect(plugins, id, bridge, connected);
        EXPECT_EQ(done ? "" : done.error(), OTHER);
        EXPECT_EQ(bytes(path), other);
    }

    write(path, elsewhere);
    EXPECT_EQ(listed()[0].error, FOREIGN);

    write(path, off);
    auto status = listed()[0];
    EXPECT_FALSE(status.registered);
    EXPECT_EQ(status.error, OFF);
    // Connecting does not switch a disabled entry back on. Disconnecting may still remove it,
    // since its id is this client's.
    auto again = connect(plugins, id, bridge, true);
    EXPECT_EQ(again ? "" : again.error(), OFF);
    EXPECT_EQ(bytes(path), off);
    ASSERT_TRUE(connect(plugins, id, bridge, false));
    // Only the entry goes; the emptied "mcpServers" object remains.
    EXPECT_EQ(Json::parse(bytes(path)), Json::parse(R"({"mcpServers": {}})"));

    // Forgetting leaves another connection's entry in place; a deleted file is no obstacle.
    write(path, other);
    ASSERT_TRUE(forget(plugins, id, bridge));
    EXPECT_EQ(bytes(path), other);
    write(path, "{}");
    // Adding the same path again succeeds only because forgetting dropped the record, even though
    // it left the foreign entry in place.
    ASSERT_TRUE(add(plugins, "c", path, ClientFormat::Json));
    fs::remove(path);
    ASSERT_TRUE(forget(plugins, only_id(), bridge));
    // Forgetting must not recreate a configuration file that has been deleted.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(Clients, AStrictlyReadListFailsWholeAndEveryOperationWithIt) {
    const auto path = file(FIXTURES[0]);
    ASSERT_TRUE(add(plugins, "c", path, ClientFormat::Json));
    const std::string id = only_id();
    const std::string good = clients_file();
    struct Case {
        const char* name;
        std::string text;
    };
    // Each variant spoils the valid list in a single way. Inserting ahead of "format" keeps the
    // JSON well formed, so the refusal comes from the field rules rather than from syntax.
    std::string extra = good;
    extra.insert(extra.find("\"format\""), "\"color\": \"red\",\n    ");
    std::string twice = good;
    twice.insert(twice.find("\"format\""), "\"name\": \"again\",\n    ");
    std::string misspelled = good;
    // Six characters are "json" with its quotes; the format names are case-sensitive.
    misspelled.replace(misspelled.find("\"json\""), 6, "\"JSON\"");
    // An empty file is an error here, unlike a missing one, which reads as an empty list.
    const std::vector<Case> cases = {
        {"extra key", extra}, {"duplicate", twice}, {"format", misspelled}, {"empty", ""}, {"truncated", "[{"},
    };
    for (const auto& c : cases) {
        write(plugins / CLIENTS_FILE, c.text);
        auto listing = list(plugins, bridge);
        ASSERT_FALSE(listing) << c.name;
        EXPECT_FALSE(listing.error().empty());
        // The arguments are valid in themselves, so only the unreadable list can stop this call.
        auto adding = add(plugins, "d", file(FIXTURES[1]), ClientFormat::TypedJson);
        auto connecting = connect(plugins, id, bridge, true);
        auto forgetting = forget(plugins, id, bridge);
        // The same message from all of them shows that each operation reads the list and stops
        // there, before it writes anything.
        for (const auto* r : {&adding, &connecting, &forgetting}) EXPECT_EQ(r->error(), listing.error()) << c.name;
        EXPECT_EQ(bytes(plugins / CLIENTS_FILE), c.text) << c.name;
        EXPECT_EQ(bytes(path), FIXTURES[0].text) << c.name;
    }
    // The loop ended on the truncated text, so the variant with the extra key is put back to check
    // its exact message.
    write(plugins / CLIENTS_FILE, extra);
    EXPECT_EQ(list(plugins, bridge).error(),
              "unknown field `color`, expected one of `id`, `name`, `configPath`, `format` in entry 1");
}

TEST_F(Clients, ConnectingNeedsARuntimeAndAKnownClient) {
    const auto path = file(FIXTURES[0]);
    ASSERT_TRUE(add(plugins, "c", path, ClientFormat::Json));
    // Tried while the runtime is still there, so the message can only be about the id.
    auto unknown = connect(plugins, "nope", bridge, true);
    EXPECT_EQ(unknown ? "" : unknown.error(), "Unknown MCP client");
    // PATH holds nothing but this directory, so no runtime is left to find.
    fs::remove(bin / "node");
    auto none = connect(plugins, only_id(), bridge, true);
    EXPECT_EQ(none ? "" : none.error(), "Install Node.js or Bun to connect MCP clients");
    EXPECT_EQ(bytes(path), FIXTURES[0].text);
}

TEST_F(Clients, AFailedHolderPoisonsTheLock) {
    {
        // The guard's scope must end before the calls below, which need the lock themselves.
        std::lock_guard guard(LOCK.mutex);
        // The flag sits in a process-wide object, not in the fixture, so it does not go away with
        // this test's directory. Bear that in mind when adding tests after this one.
        LOCK.poisoned = true;  // what an exception inside an operation leaves behind
    }
    auto listing = list(plugins, bridge);
    EXPECT_EQ(listing ? "" : listing.error(), POISONED);
    auto adding = add(plugins, "c", file(FIXTURES[0]), ClientFormat::Json);
    EXPECT_EQ(adding ? "" : adding.error(), POISONED);
    // The refusal has to come before the list file is created.
    EXPECT_FALSE(fs::exists(plugins / CLIENTS_FILE));
}

}  // namespace

}  // namespace plugins_clients_test
