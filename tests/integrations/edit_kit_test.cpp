// Server-entry and bridge-entry splicing in JSON(C) and TOML text: exact expected bytes per case,
// and the refusals with their sentences.

#include <gtest/gtest.h>

#include <functional>

#include "integrations/config_edit.hpp"
#include "integrations/integration_config.hpp"
#include "integrations/mcp_edit.hpp"

namespace integrations_edit_kit_test {

using json::Value;
namespace mcp_edit = plugins::mcp_edit;
namespace config_edit = plugins::config_edit;

namespace {

// Written as JSON the keys come out sorted, `args` before `command`, which is why the expected
// texts do not follow the order given here.
const Value ENTRY = {{"command", "x"}, {"args", Value::array()}};

// `out` is the expected text in `expect_texts` and the expected error sentence in `expect_errors`.
struct TextCase {
    std::string in, out;
};

// A refused edit ends the loop, because ASSERT returns from this helper and there is no text to
// compare. A wrong text fails only its own case, and the calling test goes on either way.
template <typename Edit>
void expect_texts(const std::vector<TextCase>& cases, Edit edit) {
    for (const auto& c : cases) {
        Result<std::string> out = edit(c.in);
        ASSERT_TRUE(out) << c.in << "\n-> " << out.error();
        EXPECT_EQ(*out, c.out) << c.in;
    }
}

// The mirror of `expect_texts`: an edit that succeeds ends the loop and prints the text it
// produced, since there would be no error to read.
template <typename Edit>
void expect_errors(const std::vector<TextCase>& cases, Edit edit) {
    for (const auto& c : cases) {
        Result<std::string> out = edit(c.in);
        ASSERT_FALSE(out) << c.in << "\n-> " << *out;
        EXPECT_EQ(out.error(), c.out) << c.in;
    }
}

}  // namespace

TEST(McpEdit, AddJsonSplicesTheServerFirst) {
    // Blank text becomes a whole indented document; in existing text the entry is spliced in
    // compactly and the other bytes stay. In the `// mine` case it lands right behind the brace
    // with a comma of its own, ahead of the comment, and the file's trailing comma remains. An
    // empty list gets no comma. The brace inside `// top {` is not taken for the start of the
    // object.
    expect_texts(
        {
            {" \n",
             "{\n  \"mcpServers\": {\n    \"srv\": {\n      \"args\": [],\n      \"command\": \"x\"\n    }\n  }\n}"},
            {"{\"mcpServers\": {}}", "{\"mcpServers\": {\n    \"srv\": {\"args\":[],\"command\":\"x\"}}}"},
            {"{\"mcpServers\": { // mine\n  \"a\": 1,\n}}",
             "{\"mcpServers\": {\n    \"srv\": {\"args\":[],\"command\":\"x\"}, // mine\n  \"a\": 1,\n}}"},
            {"// top {\n{\"theme\": 1}\r\n",
             "// top {\n{\n  \"mcpServers\": { \"srv\": {\"args\":[],\"command\":\"x\"} },\"theme\": 1}\r\n"},
        },
        [](const std::string& in) { return mcp_edit::add_json(in, "mcpServers", "srv", ENTRY); });
    // The name is escaped as a JSON string: a"b\c is written as a\"b\\c. The value need not be an
    // object.
    auto escaped = mcp_edit::add_json("{}", "mcpServers", "a\"b\\c", 1);
    ASSERT_TRUE(escaped);
    EXPECT_EQ(*escaped, "{\n  \"mcpServers\": { \"a\\\"b\\\\c\": 1 }}");
    // An existing server is refused and not overwritten, even when its value is a bare number.
    expect_errors(
        {
            {"[]", "config must be an object"},
            {"{\"mcpServers\": []}", "mcpServers must be an object"},
            {"{\"mcpServers\": {\"srv\": 2}}", "A server named \"srv\" already exists"},
        },
        [](const std::string& in) { return mcp_edit::add_json(in, "mcpServers", "srv", ENTRY); });
}

TEST(McpEdit, RemoveJsonCutsTheMemberAndOneComma) {
    expect_texts(
        {
            {"{\"mcpServers\": {\"srv\": 1, \"b\": 2}}", "{\"mcpServers\": { \"b\": 2}}"},
            {"{\"mcpServers\": {\"a\": 1, \"srv\": 2}}", "{\"mcpServers\": {\"a\": 1}}"},
            {"{\"mcpServers\": {\n  \"srv\": 1\n}}\n", "{\"mcpServers\": {\n}}\n"},
            {"{\"mcpServers\": {\"a\": 1, /* keep */ \"srv\": 2}}", "{\"mcpServers\": {\"a\": 1 /* keep */}}"},
            {"{\"mcpServers\": {\"srv\": {\"k\": [1,]} /* gone */, \"b\": 2}}", "{\"mcpServers\": { \"b\": 2}}"},
            {"{\"mcpServers\": {\"s\\u0072v\": 1}, \"x\": \"\\\"srv\\\"\"}",
             "{\"mcpServers\": {}, \"x\": \"\\\"srv\\\"\"}"},
        },
        [](const std::string& in) { return mcp_edit::remove_json(in, {"mcpServers"}, "srv"); });
    // The list of keys is walked from the root, and "/w" is one key, not a path to split. Objects
    // emptied by the removal stay in place.
    auto nested = mcp_edit::remove_json("{\"projects\": {\"/w\": {\"mcpServers\": {\"srv\": 1}}}}",
                                        {"projects", "/w", "mcpServers"}, "srv");
    ASSERT_TRUE(nested);
    EXPECT_EQ(*nested, "{\"projects\": {\"/w\": {\"mcpServers\": {}}}}");
    // A missing server and a missing list give the same sentence, so a caller cannot tell the two
    // apart by it.
    expect_errors(
        {
            {"{\"mcpServers\": {\"a\": 1}}", "Server not found in this config"},
            {"{\"projects\": {}}", "Server not found in this config"},
        },
        [](const std::string& in) { return mcp_edit::remove_json(in, {"mcpServers"}, "srv"); });
}

TEST(McpEdit, TomlTablesAreAppendedAndRemovedByLines) {
    // Unlike the JSON entries, these fields are written in the order given: `command` first, then
    // `args`.
    mcp_edit::TomlFields fields = {{"command", "npx"}, {"args", Value::array({"-y", "pkg"})}};
    expect_texts(
        {
            {"", "\n[mcp_servers.\"srv\"]\ncommand = \"npx\"\nargs = [\"-y\",\"pkg\"]\n"},
            // A last line without its line feed gets one; the table ends open as the file did.
            {"model = \"o3\"", "model = \"o3\"\n\n[mcp_servers.\"srv\"]\ncommand = \"npx\"\nargs = [\"-y\",\"pkg\"]"},
        },
        [&](const std::string& in) { return mcp_edit::add_toml(in, "srv", fields); });
    // The server name goes into a quoted TOML key, so a quote inside it has to be escaped.
    auto quoted = mcp_edit::add_toml("", "a\"b", {{"url", "https://h/"}});
    ASSERT_TRUE(quoted);
    EXPECT_EQ(*quoted, "\n[mcp_servers.\"a\\\"b\"]\nurl = \"https://h/\"\n");
    // The file uses the bare key `srv`, while an added table would use the quoted "srv". TOML
    // treats them as one key, so this is a duplicate.
    expect_errors({{"[mcp_servers.srv]\ncommand = \"x\"\n", "A server named \"srv\" already exists"}},
                  [&](const std::string& in) { return mcp_edit::add_toml(in, "srv", fields); });

    // Subtables such as `srv.env` go with their server. A comment directly above the next table
    // belongs to that table and stays, but a trailing comment with no table after it is removed.
    // In the last case the spaced header still matches, and the blank line before `[[b]]` is kept.
    // When the removed table had an open last line, the text left over ends open too: "a = 1".
    expect_texts(
        {
            {"[mcp_servers.srv]\ncommand = \"x\"\n\n[mcp_servers.srv.env]\nK = \"v\"\n# about "
             "b\n[mcp_servers.b]\ncommand = \"y\"\n",
             "# about b\n[mcp_servers.b]\ncommand = \"y\"\n"},
            // The blank line before the table goes with it.
            {"model = \"o3\"\n\n[mcp_servers.\"srv\"]\ncommand = \"x\"\n# trailing\n", "model = \"o3\"\n"},
            {"a = 1\n\n[mcp_servers.srv]\ncommand = \"x\"", "a = 1"},
            {"[a]\nk = 1\r\n[ mcp_servers . srv ]\r\nc = 2\r\n\r\n[[b]]\r\nn = 1", "[a]\nk = 1\r\n\r\n[[b]]\r\nn = 1"},
        },
        [](const std::string& in) { return mcp_edit::remove_toml(in, "srv"); });
    // In the first case the server does exist, but as an inline table without header lines to cut,
    // so the edit is refused and not reported as not found.
    expect_errors(
        {
            {"[mcp_servers]\nsrv = { command = \"x\" }\n", "config.toml could not be edited safely; edit it by hand"},
            {"[mcp_servers.other]\nc = 1\n", "Server not found in this config"},
        },
        [](const std::string& in) { return mcp_edit::remove_toml(in, "srv"); });
    EXPECT_FALSE(mcp_edit::remove_toml("[broken", "srv"));
}

TEST(ConfigEdit, BridgeEntryIsSplicedIntoJson) {
    const Value bridge = {{"command", "node"}, {"args", Value::array({"/p/mcp-bridge.cjs"})}};
    const std::string E = "{\"args\":[\"/p/mcp-bridge.cjs\"],\"command\":\"node\"}";
    // The key written inside the comment is ignored and the real one behind it is used. An
    // existing `quillmark` entry is success with unchanged text, even when its value is 5, so
    // adding twice is harmless; `mcp_edit::add_json` reports an error there instead.
    expect_texts(
        {
            {"",
             "{\n  \"mcpServers\": {\n    \"quillmark\": {\n      \"args\": [\n        \"/p/mcp-bridge.cjs\"\n      "
             "],\n"
             "      \"command\": \"node\"\n    }\n  }\n}"},
            {"{\"mcpServers\": {}}", "{\"mcpServers\": {\n    \"quillmark\": " + E + "}}"},
            {"{\n  /* {[ \"mcpServers\": */ \"mcpServers\": {\"a\": {},},\n}",
             "{\n  /* {[ \"mcpServers\": */ \"mcpServers\": {\n    \"quillmark\": " + E + ",\"a\": {},},\n}"},
            {"{\"x\": 1}", "{\n  \"mcpServers\": { \"quillmark\": " + E + " },\"x\": 1}"},
            {"{\"mcpServers\": {\"quillmark\": 5}}", "{\"mcpServers\": {\"quillmark\": 5}}"},
        },
        [&](const std::string& in) { return config_edit::add_json_server(in, "mcpServers", bridge); });
    // A null list is not treated as a missing one: it is refused and not replaced.
    expect_errors(
        {
            {"[]", "config must be an object"},
            {"{\"mcpServers\": null}", "mcpServers must be an object"},
        },
        [&](const std::string& in) { return config_edit::add_json_server(in, "mcpServers", bridge); });

    const Value defaults = {{"type", "stdio"}, {"command", "other"}, {"env", Value::object()}};
    // Only absent keys are filled in, in front of those already there. With `command` present just
    // `env` and `type` are added and "node" stays; with all three present the text comes back
    // unchanged, whatever the types of their values.
    expect_texts(
        {
            {"{\"mcpServers\": {\"quillmark\": {\"command\": \"node\"}}}",
             "{\"mcpServers\": {\"quillmark\": {\n    \"env\":{},\"type\":\"stdio\",\"command\": \"node\"}}}"},
            {"{\"mcpServers\": {\"quillmark\": {}}}",
             "{\"mcpServers\": {\"quillmark\": {\n    \"command\":\"other\",\"env\":{},\"type\":\"stdio\"}}}"},
            {"{\"mcpServers\": {\"quillmark\": {\"command\": 1, \"env\": 2, \"type\": 3}}}",
             "{\"mcpServers\": {\"quillmark\": {\"command\": 1, \"env\": 2, \"type\": 3}}}"},
        },
        [&](const std::string& in) { return config_edit::add_json_defaults(in, "mcpServers", defaults); });
    expect_errors({{"{\"mcpServers\": {\"quillmark\": []}}", "The MCP server must be an object"}},
                  [&](const std::string& in) { return config_edit::add_json_defaults(in, "mcpServers", defaults); });
    // The entry in the text is valid here, so the error is about the defaults argument, which is
    // the number 1.
    auto bad_defaults = config_edit::add_json_defaults("{\"mcpServers\": {\"quillmark\": {}}}", "mcpServers", 1);
    ASSERT_FALSE(bad_defaults);
    EXPECT_EQ(bad_defaults.error(), "Defaults must be an object");
}

TEST(ConfigEdit, BridgeEntryInTomlAndBelowByteOrderMarks) {
    std::vector<std::string> args = {"/p/mcp-bridge.cjs"};
    // The command is escaped for a TOML string: the backslash in C:\node is doubled and the quotes
    // around x get one each. A table that is already there keeps its old command.
    expect_texts(
        {
            {"model = 1",
             "model = 1\n\n[mcp_servers.quillmark]\ncommand = \"C:\\\\node \\\"x\\\"\"\nargs = "
             "[\"/p/mcp-bridge.cjs\"]"},
            {"[mcp_servers.quillmark]\ncommand = \"old\"\n", "[mcp_servers.quillmark]\ncommand = \"old\"\n"},
        },
        [&](const std::string& in) { return config_edit::add_toml_args(in, "C:\\node \"x\"", args); });
    // TOML does not let a table header extend an inline table, so appending
    // `[mcp_servers.quillmark]` would make the file invalid.
    expect_errors({{"mcp_servers = { a = 1 }\n", "config.toml could not be edited safely"}},
                  [&](const std::string& in) { return config_edit::add_toml_args(in, "node", args); });

    // The answer has two layers: the outer one says whether the text could be read, the inner one
    // whether it holds the server. `a = 1` therefore succeeds with nothing inside.
    auto server = config_edit::toml_server("[mcp_servers.quillmark]\ncommand = \"node\"\nargs = [\"b\"]\n");
    ASSERT_TRUE(server);
    EXPECT_EQ(**server, (Value{{"command", "node"}, {"args", {"b"}}}));
    EXPECT_FALSE(*config_edit::toml_server("a = 1"));

    // The text starts with two byte order marks, six bytes in all. Both are back in front of the
    // result, and the edit between them and the end still works as on plain JSON.
    auto kept = plugins::mcp_servers::edit_keeping_bom(
        "\xEF\xBB\xBF\xEF\xBB\xBF{\"mcpServers\": {\"quillmark\": {}}}",
        [](std::string_view rest) { return mcp_edit::remove_json(rest, {"mcpServers"}, "quillmark"); });
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, "\xEF\xBB\xBF\xEF\xBB\xBF{\"mcpServers\": {}}");
}

// The lines an edit adds end as the file's own lines do: on the CRLF copy of a file every edit
// gives the CRLF copy of what it gives on the LF file, and taking the entry out again, where an
// edit has an inverse, gives the file back byte for byte.
TEST(EditKit, AddedLinesEndAsTheFilesLinesDo) {
    using Edit = std::function<Result<std::string>(std::string_view)>;
    struct Case {
        std::string name, lf;
        // An empty std::function tests false, which is how the loop below skips the round trip.
        Edit add, remove;  // remove: none when the edit has no inverse
    };
    // Some of the edits below capture this list by reference, so it has to outlive the loop that
    // calls them.
    const std::vector<std::string> args = {"/p/mcp-bridge.cjs"};
    const Edit remove_bridge_toml = [](std::string_view t) { return mcp_edit::remove_toml(t, "quillmark"); };
    const Edit remove_bridge_json = [](std::string_view t) {
        return mcp_edit::remove_json(t, {"mcpServers"}, "quillmark");
    };
    // "bridge entry and its list" has no inverse because removal takes out the entry but leaves
    // the `mcpServers` object that the edit created. "server" has one because its empty list was
    // there from the start. The empty key list in "status line" addresses the root object.
    const std::vector<Case> cases = {
        {"plugin list", "{\n  \"a\": 1\n}\n",
         [](std::string_view t) { return integration_config::add_plugin(t, "plugin", "./q.js"); }, nullptr},
        {"bridge entry", "{\n  \"mcpServers\": {\n    \"a\": {}\n  }\n}\n",
         [](std::string_view t) { return config_edit::add_json_server(t, "mcpServers", ENTRY); }, remove_bridge_json},
        {"bridge entry and its list", "{\n  \"x\": 1\n}",
         [](std::string_view t) { return config_edit::add_json_server(t, "mcpServers", ENTRY); }, nullptr},
        {"bridge entry in a blank file", " \n",
         [](std::string_view t) { return config_edit::add_json_server(t, "mcpServers", ENTRY); }, nullptr},
        {"bridge defaults", "{\n  \"mcpServers\": {\"quillmark\": {\"command\": \"node\"}}\n}\n",
         [](std::string_view t) {
             return config_edit::add_json_defaults(t, "mcpServers", {{"type", "stdio"}});
         },
         nullptr},
        {"bridge table", "# codex\nmodel = 1\n",
         [&](std::string_view t) { return config_edit::add_toml_args(t, "node", args); }, remove_bridge_toml},
        {"bridge table after an open last line", "# codex\nmodel = 1",
         [&](std::string_view t) { return config_edit::add_toml_args(t, "node", args); }, remove_bridge_toml},
        {"server", "{\n  \"mcpServers\": {}\n}",
         [](std::string_view t) { return mcp_edit::add_json(t, "mcpServers", "srv", ENTRY); },
         [](std::string_view t) { return mcp_edit::remove_json(t, {"mcpServers"}, "srv"); }},
        {"server table", "[a]\nk = 1\n",
         [](std::string_view t) {
             return mcp_edit::add_toml(t, "srv", {{"url", "https://h/"}});
         },
         [](std::string_view t) { return mcp_edit::remove_toml(t, "srv"); }},
        {"status line", "{\n  \"b\": 1\n}",
         [](std::string_view t) { return mcp_edit::set_json(t, {}, "statusLine", ENTRY); },
         [](std::string_view t) { return mcp_edit::remove_json(t, {}, "statusLine"); }},
    };
    // Works on text with bare line feeds only: "a\nb" becomes "a\r\nb", but a carriage return
    // already in the text would be doubled. The `lf` texts contain none.
    auto crlf = [](std::string_view lf) {
        std::string out;
        for (char c : lf) out.append(c == '\n' ? "\r\n" : std::string(1, c));
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lf_added = c.add(c.lf);
        ASSERT_TRUE(lf_added) << lf_added.error();
        auto crlf_added = c.add(crlf(c.lf));
        ASSERT_TRUE(crlf_added) << crlf_added.error();
        // Editing the CRLF copy has to equal converting the edited LF text, so a single added line
        // with a bare line feed fails here.
        EXPECT_EQ(*crlf_added, crlf(*lf_added));
        if (!c.remove) continue;
        // Two cycles: an add and a removal leave nothing behind for the next one to grow.
        for (const std::string& before : {c.lf, crlf(c.lf)}) {
            std::string text = before;
            for (int cycle = 0; cycle < 2; ++cycle) {
                auto added = c.add(text);
                ASSERT_TRUE(added) << added.error();
                auto removed = c.remove(*added);
                ASSERT_TRUE(removed) << removed.error();
                // Each cycle is compared with the first text and not with the previous result, so
                // a blank line or space left by the first removal cannot become the new baseline.
                EXPECT_EQ(*removed, before) << "cycle " << cycle;
                text = *removed;
            }
        }
    }
}

}  // namespace integrations_edit_kit_test
