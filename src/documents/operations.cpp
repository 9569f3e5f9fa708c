// The "operations" member of a manifest: named actions that agents may run on an open document.

#include <algorithm>

#include "documents/manifest.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace documents::operations {
namespace {

// The same strictness as for file types: an unlisted field fails the manifest.
constexpr std::string_view KEYS[] = {"description", "inputSchema", "name"};
constexpr std::size_t MAX_SCHEMA_BYTES = 8192;

// Up to 48 characters, starting with a lower-case letter and not ending in a hyphen. "set-field"
// passes; "2d-view", "set-" and "setField" fail. The emptiness test comes first because front()
// and back() need a character.
bool valid_name(const json::Value& name) {
    if (!name.is_string()) return false;
    const auto& text = name.get_ref<const std::string&>();
    return !text.empty() && text.size() <= 48 && text.front() >= 'a' && text.front() <= 'z' && text.back() != '-' &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

Result<std::vector<manifest::Operation>> operations(const json::Value& object) {
    std::vector<manifest::Operation> out;
    auto it = object.find("operations");
    // Operations are optional, so a missing member gives an empty list, unlike "fileTypes", which
    // is required.
    if (it == object.end()) return out;
    if (!it->is_array() || it->size() > 16) return fail("\"operations\" must list at most 16 operations.");
    for (const auto& element : *it) {
        if (!element.is_object()) return fail("Each operation must be an object.");
        for (const auto& [key, value] : element.items())
            if (std::find(std::begin(KEYS), std::end(KEYS), key) == std::end(KEYS))
                return fail("Unsupported operation field \"" + key + "\".");
        auto name = element.find("name");
        if (name == element.end() || !valid_name(*name))
            return fail("Operation names must be lowercase words joined by hyphens, such as \"set-field\".");
        manifest::Operation operation;
        operation.name = name->get<std::string>();
        // Compared with the operations accepted so far, so names are unique within one provider.
        if (std::any_of(out.begin(), out.end(), [&](const auto& o) { return o.name == operation.name; }))
            return fail("Operation \"" + operation.name + "\" is declared twice.");
        auto description = element.find("description");
        // A missing or non-string description becomes an empty view, which valid_text() refuses,
        // so one message covers those cases as well as blank and overlong text.
        auto trimmed = description != element.end() && description->is_string()
                           ? utf8::trim(description->get_ref<const std::string&>())
                           : std::string_view();
        if (!manifest::valid_text(trimmed, 300))
            return fail("Operation \"" + operation.name + "\" needs a description of at most 300 characters.");
        operation.description = std::string(trimmed);
        // Used when the manifest gives no schema: any object is accepted as input.
        operation.input_schema = R"({"type":"object"})";
        if (auto schema = element.find("inputSchema"); schema != element.end()) {
            // dump() without an indent writes no optional white space, so the 8 KiB limit applies
            // to the compact form and the manifest's own formatting does not count towards it.
            std::string compact = schema->is_object() ? schema->dump() : std::string();
            auto type = schema->is_object() ? schema->find("type") : schema->end();
            // The object test comes first, so for other values the rest is skipped. The schema's
            // top-level "type" must be exactly "object"; a list such as ["object", "null"] fails.
            if (!schema->is_object() || type == schema->end() || *type != "object" || compact.size() > MAX_SCHEMA_BYTES)
                return fail("Operation \"" + operation.name + "\" needs an object \"inputSchema\" of at most 8 KiB.");
            operation.input_schema = std::move(compact);
        }
        out.push_back(std::move(operation));
    }
    return out;
}

}  // namespace documents::operations
