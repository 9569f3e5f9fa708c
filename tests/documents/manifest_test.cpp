// Manifest parsing: every rule's boundary and each refusal's sentence, as tables over one valid
// manifest with a single member replaced.

#include "documents/manifest.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/json.hpp"

namespace documents_manifest_test {

namespace {

using nlohmann::json;

// The manifest that the helpers below vary. It leaves out description, permissions, maxBytes and
// operations and still parses, so those are optional. The file types are built with json::array so
// that the nested braces cannot be taken for an object.
json base() {
    return json{{"protocol", "quillmark.document-provider/1"},
                {"id", "com.example.viewer"},
                {"name", "Viewer"},
                {"version", "1.2.3"},
                {"entry", "index.html"},
                {"fileTypes", json::array({{{"label", "Sheet"}, {"extensions", {"xlsx"}}}})},
                {"capabilities", {"view"}}};
}

// Goes through the text form, so each case also passes the size check and the JSON reader.
Result<documents::manifest::Manifest> parse(const json& manifest) {
    return documents::manifest::parse(manifest.dump());
}

std::string error_of(const json& manifest) {
    auto parsed = parse(manifest);
    return parsed ? "(parsed)" : parsed.error();
}

// Text of count two-byte characters: accents(300) is 600 bytes, which tells a limit in characters
// from one in bytes.
std::string accents(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "\xC3\xA9";
    return out;
}

// Replaces the member, or adds it if base() has none. It works on a fresh copy, so cases cannot
// affect each other.
json with(const std::string& key, const json& value) {
    auto m = base();
    m[key] = value;
    return m;
}

json without(const std::string& key) {
    auto m = base();
    m.erase(key);
    return m;
}

// A manifest with a single file type. The given members replace the default label and extensions
// or join them, so a case spells out only what it is about.
json file_type(const json& members) {
    json type = {{"label", "Sheet"}, {"extensions", {"xlsx"}}};
    for (const auto& [key, value] : members.items()) type[key] = value;
    return with("fileTypes", json::array({type}));
}

// A manifest with a single operation that is valid by default. It has no inputSchema, which is
// therefore optional.
json operation(const json& members) {
    json op = {{"name", "set-field"}, {"description", "Sets a field."}};
    for (const auto& [key, value] : members.items()) op[key] = value;
    return with("operations", json::array({op}));
}

// Each row breaks one rule and compares the full sentence, so a change of wording in the parser
// has to be made here too.
TEST(Manifest, RefusesEachFaultWithItsSentence) {
    // Null, a control character and one character too many all get this same sentence.
    const std::string text_64 = "Manifest field \"name\" must be text of at most 64 characters.";
    // Some rows also fix the order of the checks. Seventeen times "view" is refused for its count,
    // so repeats are counted before they are merged. ".MD" is reported as ".md" and "XLSX"
    // collides with "xlsx", so extensions are normalised before they are compared. ".." is quoted
    // as written, though nothing is left of it without its dots. The maxBytes row "over" is 32 *
    // 1024 * 1024 + 1.
    struct Case {
        const char* name;
        json manifest;
        std::string error;
    } cases[] = {
        {"first unknown key in byte order",
         with("zeta", 1).patch(json::array({{{"op", "add"}, {"path", "/alpha"}, {"value", 1}}})),
         "Unsupported manifest field \"alpha\"."},
        {"protocol absent", without("protocol"), "Manifest field \"protocol\" is required."},
        {"protocol other", with("protocol", "quillmark.document-provider/2"),
         "Unsupported provider protocol \"quillmark.document-provider/2\". This Quillmark supports "
         "\"quillmark.document-provider/1\"."},
        {"id upper case", with("id", "Com.example"),
         "Provider id must be lowercase reverse-DNS, such as \"com.example.viewer\"."},
        {"id one part", with("id", "viewer"),
         "Provider id must be lowercase reverse-DNS, such as \"com.example.viewer\"."},
        {"id empty part", with("id", "com..viewer"),
         "Provider id must be lowercase reverse-DNS, such as \"com.example.viewer\"."},
        {"id leading hyphen", with("id", "com.-viewer"),
         "Provider id must be lowercase reverse-DNS, such as \"com.example.viewer\"."},
        {"id reserved", with("id", "quillmark.viewer"), "Provider ids starting with \"quillmark.\" are reserved."},
        {"version two parts", with("version", "1.2"), "Provider version must look like 1.2.3."},
        {"version four parts", with("version", "1.2.3.4"), "Provider version must look like 1.2.3."},
        {"version prefix", with("version", "v1.2.3"), "Provider version must look like 1.2.3."},
        {"version underscore", with("version", "1.2.3_rc"), "Provider version must look like 1.2.3."},
        {"permissions null", with("permissions", nullptr),
         "This Quillmark grants no provider permissions; \"permissions\" must be empty."},
        {"permissions listed", with("permissions", {"net"}),
         "This Quillmark grants no provider permissions; \"permissions\" must be empty."},
        {"maxBytes 0", with("maxBytes", 0), "maxBytes must be a whole number of bytes up to 32 MiB."},
        {"maxBytes -1", with("maxBytes", -1), "maxBytes must be a whole number of bytes up to 32 MiB."},
        {"maxBytes 1.5", with("maxBytes", 1.5), "maxBytes must be a whole number of bytes up to 32 MiB."},
        {"maxBytes text", with("maxBytes", "100"), "maxBytes must be a whole number of bytes up to 32 MiB."},
        {"maxBytes over", with("maxBytes", 33554433), "maxBytes must be a whole number of bytes up to 32 MiB."},
        {"name null", with("name", nullptr), text_64},
        {"name with a tab", with("name", "a\tb"), text_64},
        {"name 65 characters", with("name", std::string(65, 'n')), text_64},
        {"description only spaces", with("description", "   "),
         "Manifest field \"description\" must be text of at most 280 characters."},
        {"entry upper suffix", with("entry", "index.HTML"),
         "\"entry\" must be a relative .html path inside the provider folder."},
        {"entry absolute", with("entry", "/index.html"),
         "\"entry\" must be a relative .html path inside the provider folder."},
        {"entry empty segment", with("entry", "a//b.html"),
         "\"entry\" must be a relative .html path inside the provider folder."},
        {"entry parent", with("entry", "../x.html"),
         "\"entry\" must be a relative .html path inside the provider folder."},
        {"capabilities empty", with("capabilities", json::array()), "\"capabilities\" must include \"view\"."},
        {"capabilities 17", with("capabilities", json(std::vector<std::string>(17, "view"))),
         "\"capabilities\" must be a list of at most 16 strings."},
        {"capabilities other", with("capabilities", {"view", "print"}),
         "Capability \"print\" is not supported. Providers may declare \"view\" and \"edit\"."},
        {"extension dots only", file_type({{"extensions", {".."}}}), "\"..\" is not a valid file extension."},
        {"extension empty", file_type({{"extensions", {""}}}), "\"\" is not a valid file extension."},
        {"extension with a dot", file_type({{"extensions", {"tar.gz"}}}), "\"tar.gz\" is not a valid file extension."},
        {"extension hyphen first", file_type({{"extensions", {"-x"}}}), "\"-x\" is not a valid file extension."},
        {"extension edited as text", file_type({{"extensions", {".MD"}}}),
         "\".md\" files are edited as text in Quillmark and cannot be taken over by a provider."},
        {"extension twice",
         with("fileTypes",
              json::array({{{"label", "A"}, {"extensions", {"xlsx"}}}, {{"label", "B"}, {"extensions", {"XLSX"}}}})),
         "Extension \"xlsx\" is declared twice."},
        {"no extensions", file_type({{"extensions", json::array()}}), "Each file type needs at least one extension."},
        {"no label", with("fileTypes", json::array({{{"extensions", {"xlsx"}}}})),
         "Manifest field \"label\" is required."},
        {"mime without subtype", file_type({{"mimeTypes", {"text/"}}}), "\"text/\" is not a valid MIME type."},
        {"mime with parameters", file_type({{"mimeTypes", {"text/plain; charset=utf-8"}}}),
         "\"text/plain; charset=utf-8\" is not a valid MIME type."},
        {"mime two slashes", file_type({{"mimeTypes", {"text/plain/x"}}}),
         "\"text/plain/x\" is not a valid MIME type."},
        {"template absolute", file_type({{"template", "/blank.xlsx"}}),
         "\"template\" must be a relative path inside the provider folder."},
        {"template parent", file_type({{"template", "../blank.xlsx"}}),
         "\"template\" must be a relative path inside the provider folder."},
        {"operation name case", operation({{"name", "Set-field"}}),
         "Operation names must be lowercase words joined by hyphens, such as \"set-field\"."},
        {"operation name trailing hyphen", operation({{"name", "set-"}}),
         "Operation names must be lowercase words joined by hyphens, such as \"set-field\"."},
        {"operation name digit first", operation({{"name", "2set"}}),
         "Operation names must be lowercase words joined by hyphens, such as \"set-field\"."},
        {"operation schema array", operation({{"inputSchema", {{"type", "array"}}}}),
         "Operation \"set-field\" needs an object \"inputSchema\" of at most 8 KiB."},
        {"operation schema untyped", operation({{"inputSchema", json::object()}}),
         "Operation \"set-field\" needs an object \"inputSchema\" of at most 8 KiB."},
        {"operation without description", operation({{"description", " "}}),
         "Operation \"set-field\" needs a description of at most 300 characters."},
    };
    // The row's name is printed with a mismatch, and the loop goes on to the remaining rows.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.manifest), c.error) << c.name;
}

// The accepted side of the limits above. 33554432 bytes pass where one more is refused, and an
// "app.quillmark." id is allowed while "quillmark." at the start is reserved.
TEST(Manifest, AcceptsTheBoundariesAndNormalises) {
    // Several rows pin down how lenient the rules are: spaces around the protocol are trimmed, id
    // parts may start with a digit or end with a hyphen, version numbers may have leading zeros,
    // and an operation name may have two hyphens in a row. The 300 accented characters take 600
    // bytes, so that limit counts characters.
    struct Case {
        const char* name;
        json manifest;
    } cases[] = {
        {"protocol with spaces", with("protocol", " quillmark.document-provider/1 ")},
        {"app.quillmark id", with("id", "app.quillmark.viewer")},
        {"digits lead, hyphen ends", with("id", "1com.example-")},
        {"leading zeros and suffixes", with("version", "01.2.3-beta.1+build.7")},
        {"permissions empty", with("permissions", json::array())},
        {"maxBytes 1", with("maxBytes", 1)},
        {"maxBytes 32 MiB", with("maxBytes", 33554432)},
        {"nested entry", with("entry", "pages/index.html")},
        {"c++ extension", file_type({{"extensions", {"c++"}}})},
        {"template in a folder", file_type({{"template", "templates/blank.xlsx"}})},
        {"operation a--b", operation({{"name", "a--b"}})},
        {"operation of 300 two-byte characters", operation({{"description", accents(300)}})},
    };
    // Here error_of only supplies the message: a refused row prints the sentence it was refused
    // with.
    for (const auto& c : cases) EXPECT_TRUE(parse(c.manifest).has_value()) << c.name << ": " << error_of(c.manifest);
}

TEST(Manifest, SerialisesInRecordOrderWithNormalisedValues) {
    auto m = base();
    // Out of order and with a repeat: "edit, view, view" must come out as "view, edit".
    m["capabilities"] = {"edit", "view", "view"};
    // The label loses its outer spaces, ".XLSX" and "..xlsm" become "xlsx" and "xlsm", and the
    // MIME type is lowercased.
    m["fileTypes"] = json::array(
        {{{"label", " Sheet "}, {"extensions", {".XLSX", "..xlsm"}}, {"mimeTypes", {"Application/VND.Example+JSON"}}}});
    // Without a schema of its own the operation is given {"type":"object"}.
    m["operations"] = json::array({{{"name", "a"}, {"description", "Does a."}}});
    auto parsed = parse(m);
    ASSERT_TRUE(parsed) << parsed.error();
    // Compared as text because the member order is part of what is checked; nlohmann's json would
    // sort the keys. The leading :: is needed since json alone is nlohmann's type here. An absent
    // description is written as null and an absent maxBytes as 16777216, which is 16 MiB. The
    // protocol is not written out.
    EXPECT_EQ(
        ::json::text(*parsed),
        R"({"id":"com.example.viewer","name":"Viewer","version":"1.2.3","description":null,"entry":"index.html",)"
        R"("fileTypes":[{"label":"Sheet","extensions":["xlsx","xlsm"],"mimeTypes":["application/vnd.example+json"]}],)"
        R"("capabilities":["view","edit"],"maxBytes":16777216,)"
        R"("operations":[{"name":"a","description":"Does a.","inputSchema":{"type":"object"}}]})");
}

TEST(Manifest, SizeAndCountLimits) {
    // Exactly 64 KiB parses (padding in white space); one byte more fails before parsing.
    auto text = base().dump();
    // JSON allows white space after the value, so the padding changes the size and nothing else.
    text.append(65536 - text.size(), ' ');
    EXPECT_TRUE(documents::manifest::parse(text).has_value());
    EXPECT_EQ(documents::manifest::parse(text + " ").error(), "quillmark-provider.json is larger than 64 KiB.");
    // Valid JSON of the wrong kind gets its own sentence, apart from the one for text that does
    // not parse.
    EXPECT_EQ(documents::manifest::parse("[]").error(), "quillmark-provider.json must be a JSON object.");
    // Only the start is compared, as the rest describes the particular syntax error.
    EXPECT_TRUE(documents::manifest::parse("{").error().starts_with("quillmark-provider.json is not valid JSON: "));

    // 33 extensions over three file types pass each type's checks, then fail together.
    json types = json::array();
    // Three types of 11 make 33. The names run from "x0e0" to "x2e10" without a repeat, so the
    // check for duplicates cannot fail first.
    for (int t = 0; t < 3; ++t) {
        json exts = json::array();
        for (int e = 0; e < 11; ++e) exts.push_back("x" + std::to_string(t) + "e" + std::to_string(e));
        types.push_back({{"label", "T"}, {"extensions", exts}});
    }
    EXPECT_EQ(error_of(with("fileTypes", types)), "A provider may declare at most 32 extensions.");

    json ops = json::array();
    // Seventeen different and otherwise valid names, so that the count is the only fault.
    for (int i = 0; i < 17; ++i) ops.push_back({{"name", "op" + std::to_string(i)}, {"description", "d"}});
    EXPECT_EQ(error_of(with("operations", ops)), "\"operations\" must list at most 16 operations.");

    // A schema whose compact text is 8192 bytes passes; 8193 fails.
    json schema = {{"type", "object"}, {"description", ""}};
    // With an empty description the schema's compact text is 34 bytes, so pad is 8158. Each 'd'
    // adds exactly one byte because it needs no escape.
    auto pad = 8192 - schema.dump().size();
    schema["description"] = std::string(pad, 'd');
    EXPECT_TRUE(parse(operation({{"inputSchema", schema}})).has_value());
    // The same schema one byte longer, 8193 in all.
    schema["description"] = std::string(pad + 1, 'd');
    EXPECT_EQ(error_of(operation({{"inputSchema", schema}})),
              "Operation \"set-field\" needs an object \"inputSchema\" of at most 8 KiB.");
}

// The rule for one part of a path between slashes.
TEST(Manifest, PathSegmentRule) {
    using documents::manifest::valid_segment;
    // Spaces and letters outside ASCII are allowed.
    for (const char* good : {"index.html", "résumé.html", "a b.html", "x"}) EXPECT_TRUE(valid_segment(good)) << good;
    // Refused are the empty name, names starting with a dot, the backslash, the characters : | * ?
    // < > and the double quote, which Windows does not allow in file names, and control
    // characters. The last two rows are DEL and U+0085, a control character that takes two bytes
    // in UTF-8.
    for (const char* bad :
         {"", ".", "..", ".hidden", "a:b.txt", "a|b", "a\\b", "a*b", "a?b", "a<b", "a>b", "a\"b", "a\x7f", "a\xc2\x85"})
        EXPECT_FALSE(valid_segment(bad)) << bad;
    // 128 is the last length accepted, and one more is refused.
    EXPECT_TRUE(valid_segment(std::string(128, 'a')));
    EXPECT_FALSE(valid_segment(std::string(129, 'a')));
}

}  // namespace

}  // namespace documents_manifest_test
