/*
 * Turns the JSON texts linked into the program into one read-only table of plugin entries. The
 * first call of catalog() runs build(), which sends each text through parse() and entry() and
 * joins the results; later calls, those from find() included, get the same vector. Errors travel
 * upwards as text, and build() ends them with the line on standard error and an empty table.
 */
#include "plugins/catalog/catalog.hpp"

#include <array>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/catalog/strict_json.hpp"

// Defined by the assembler file that CMake generates: each stored text between two labels.
extern "C" {
extern const char qm_catalog_services_json[], qm_catalog_services_json_end[];
extern const char qm_catalog_applications_json[], qm_catalog_applications_json_end[];
}

namespace plugins::catalog {
namespace {

// The length is the distance between the two labels, so no terminating zero is relied on. The view
// points into the program's own data and copies nothing.
std::string_view between(const char* start, const char* end) {
    return {start, static_cast<std::string_view::size_type>(end - start)};
}

// Feeds only the message for an unknown field. What is accepted is decided by the chain of
// comparisons in entry(), so a new field has to go into both places, and into REQUIRED as well
// when it may not be absent.
constexpr std::array<std::string_view, 13> ENTRY_FIELDS = {
    "id",    "name",    "description", "category",         "logo", "serverUrl", "localApp", "homepage",
    "terms", "viewCss", "auth",        "documentProvider", "mcp"};
constexpr std::array<std::string_view, 7> REQUIRED = {"id",   "name",     "description", "category",
                                                      "logo", "homepage", "terms"};

std::string expected_fields() {
    std::string out;
    for (auto field : ENTRY_FIELDS) out += (out.empty() ? "`" : ", `") + std::string(field) + "`";
    return out;
}

Result<std::string> text_of(const nlohmann::json& value, std::string_view field) {
    if (!value.is_string()) return fail("invalid type for `" + std::string(field) + "`, expected a string");
    return value.get<std::string>();
}

Result<PluginSpec> entry(const nlohmann::json& object, std::size_t index) {
    // The index counts from zero and the message from one: the object at index 2 is reported as
    // "in entry 3".
    const std::string where = " in entry " + std::to_string(index + 1);
    if (!object.is_object()) return fail("invalid type: expected a plugin object" + where);
    // Presence is checked before any value is read, so an object that lacks a required member and
    // also holds an unknown one is reported for the missing one. An empty text counts as present.
    for (auto field : REQUIRED)
        if (!object.contains(field)) return fail("missing field `" + std::string(field) + "`" + where);
    PluginSpec spec;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Named, not bound: a structured binding cannot be captured by the lambda below in clang 14.
        const std::string& key = it.key();
        const nlohmann::json& value = it.value();
        // Adds the entry's position to the message of text_of() and leaves the target untouched on
        // failure. The TRY around each call then ends entry() itself.
        auto texts = [&](std::string& out) -> Result<void> {
            auto text = text_of(value, key);
            if (!text) return fail(text.error() + where);
            out = std::move(*text);
            return {};
        };
        if (key == "id")
            TRY(texts(spec.id));
        else if (key == "name")
            TRY(texts(spec.name));
        else if (key == "description")
            TRY(texts(spec.description));
        else if (key == "category")
            TRY(texts(spec.category));
        else if (key == "logo")
            TRY(texts(spec.logo));
        else if (key == "serverUrl")
            TRY(texts(spec.server_url));
        else if (key == "homepage")
            TRY(texts(spec.homepage));
        else if (key == "terms")
            TRY(texts(spec.terms));
        else if (key == "viewCss")
            TRY(texts(spec.view_css));
        else if (key == "documentProvider")
            TRY(texts(spec.document_provider));
        else if (key == "mcp")
            TRY(texts(spec.mcp));
        else if (key == "localApp") {
            if (!value.is_boolean()) return fail("invalid type for `localApp`, expected a boolean" + where);
            spec.local_app = value.get<bool>();
        } else if (key == "auth") {
            // A JSON value of another type never equals a text, so a number or null here ends in
            // the same message as an unknown word.
            if (value == "none")
                spec.auth = Auth::None;
            else if (value == "oauth")
                spec.auth = Auth::OAuth;
            else
                return fail("unknown variant for `auth`, expected `none` or `oauth`" + where);
        } else {
            return fail("unknown field, expected one of " + expected_fields() + where);
        }
    }
    return spec;
}

std::vector<PluginSpec> build() {
    std::vector<PluginSpec> all;
    for (auto text : {between(qm_catalog_services_json, qm_catalog_services_json_end),
                      between(qm_catalog_applications_json, qm_catalog_applications_json_end)}) {
        auto entries = parse(text);
        if (!entries) {
            std::fprintf(stderr, "[plugins] invalid catalog: %s\n", entries.error().c_str());
            // Entries already taken from the first text are dropped too: the catalog is either
            // whole or empty.
            return {};
        }
        for (auto& spec : *entries) all.push_back(std::move(spec));
    }
    return all;
}

}  // namespace

std::string_view auth_text(Auth auth) { return auth == Auth::OAuth ? "oauth" : "none"; }

Result<std::vector<PluginSpec>> parse(std::string_view text) {
    auto document = strict_json::parse(text, [](int depth, const std::string&) { return depth == 2; });
    if (!document) return document.release_error();
    if (!document->is_array()) return fail("invalid type: expected a sequence of plugins");
    std::vector<PluginSpec> entries;
    entries.reserve(document->size());
    // The first bad entry ends the parse, and the good ones before it are not returned.
    for (std::size_t i = 0; i < document->size(); ++i) entries.push_back(TRY(entry((*document)[i], i)));
    return entries;
}

std::span<const PluginSpec> catalog() {
    // A function-local static: one thread builds it, the others wait, and all see the same result.
    static const std::vector<PluginSpec> built = build();
    return built;
}

// Scans from the front, so the first of two equal ids would win. The pointer leads into the static
// vector behind catalog().
const PluginSpec* find(std::string_view id) {
    for (const auto& spec : catalog())
        if (spec.id == id) return &spec;
    return nullptr;
}

}  // namespace plugins::catalog
