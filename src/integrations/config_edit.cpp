/*
 * Adds one server entry, or missing fields of it, to a user's JSON or TOML configuration by
 * inserting text, so the user's own comments and layout stay. For JSON, a cleaned copy is parsed
 * and searched for the insertion point, and the new text goes into the original at the same
 * offset. Each insertion is parsed again before it is returned, and a result that does not hold
 * what was expected becomes an error instead of an answer. Nothing here touches a file: text comes
 * in and text goes out.
 */
#include "integrations/config_edit.hpp"

#include "integrations/integration_config.hpp"
#include "integrations/json_scan.hpp"
#include "integrations/toml_text.hpp"
#include "support/utf8.hpp"

namespace plugins::config_edit {
namespace {

using integration_config::line_break;
using json_scan::NONE;

// The add functions write the name "quillmark" literally but look entries up by `NAME`; the two
// must stay equal, or the check after an insertion fails.
const std::string NAME(ENTRY_NAME);

// Skips Unicode white space.
std::size_t skip_white(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        auto [cp, length] = utf8::code_point_at(s, i);
        if (!utf8::white_space(cp)) break;
        i += length;
    }
    return i;
}

}  // namespace

// Finds the offset of the value that belongs to a key of the outermost object. Strings are skipped
// whole, so braces inside them do not change the depth, and a string counts as a key only if ":"
// follows. In `{"a":{"x":1},"x":2}` the key "x" leads to the 2. The offset can equal the text's
// size when nothing follows the colon, so callers must check it.
std::optional<std::size_t> root_value(std::string_view text, std::string_view key) {
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth > 0) --depth;
        } else if (c == '"') {
            std::size_t end = json_scan::string_end(text, i);
            if (end == NONE) return std::nullopt;
            std::size_t after = skip_white(text, end);
            if (depth == 1 && after < text.size() && text[after] == ':') {
                auto name = json_scan::decode_string(text.substr(i, end - i));
                if (name && *name == key) return skip_white(text, after + 1);
            }
            i = end - 1;
        }
    }
    return std::nullopt;
}

Result<std::string> add_json_server(std::string_view text, std::string_view container, const json::Value& entry) {
    if (json_scan::blank(text)) {
        json::Value document;
        document[std::string(container)][NAME] = entry;
        return integration_config::pretty_as(document, text);
    }
    // Offsets found in `copy` are used to cut `text`, so cleaning has to leave every remaining
    // byte at its original position.
    std::string copy = integration_config::clean_jsonc(text);
    auto document = TRY(json_scan::parse(copy));
    if (!document.is_object()) return fail("config must be an object");
    std::string entry_text = json_scan::compact(entry);
    std::string out;

    if (auto list = document.find(container); list != document.end()) {
        if (!list->is_object()) return fail(std::string(container) + " must be an object");
        // An existing entry is left alone even when its content differs from `entry`, which makes
        // a repeated call harmless.
        if (list->contains(NAME)) return std::string(text);
        auto p = root_value(copy, container);
        if (!p) return fail("server list not found");
        if (*p >= copy.size() || copy[*p] != '{') return fail(std::string(container) + " could not be edited safely");
        // The entry goes in right after the opening brace, ahead of existing members, so a comma
        // is needed only when the list already has some.
        out.append(text.substr(0, *p + 1)).append(line_break(text)).append("    \"quillmark\": ").append(entry_text);
        if (!list->empty()) out.push_back(',');
        out.append(text.substr(*p + 1));
    } else {
        // The copy has parsed as an object, so its first brace opens the root; in `text` a comment
        // might hold an earlier one.
        std::size_t b = copy.find('{');
        if (b == NONE) return fail("missing config object");
        out.append(text.substr(0, b + 1)).append(line_break(text)).append("  ").append(json_scan::quote(container));
        out.append(": { \"quillmark\": ").append(entry_text).append(" }");
        if (!document.empty()) out.push_back(',');
        out.append(text.substr(b + 1));
    }
    // The whole document is compared, not only the new entry: nothing else may have moved.
    document[std::string(container)][NAME] = entry;
    auto check = json_scan::parse_jsonc(out);
    if (!check || *check != document) return fail("the configuration could not be edited safely");
    return out;
}

Result<std::string> add_json_defaults(std::string_view text, std::string_view container, const json::Value& defaults) {
    std::string copy = integration_config::clean_jsonc(text);
    auto document = TRY(json_scan::parse(copy));
    const json::Value* entry = nullptr;
    if (document.is_object())
        if (auto list = document.find(container); list != document.end() && list->is_object())
            if (auto found = list->find(NAME); found != list->end()) entry = &*found;
    if (!entry || !entry->is_object()) return fail("The MCP server must be an object");
    if (!defaults.is_object()) return fail("Defaults must be an object");

    auto missing = json::Value::object();
    // Only absent keys are collected: a value the user has set stays, even a null.
    for (const auto& [key, value] : defaults.items())
        if (!entry->contains(key)) missing[key] = value;
    if (missing.empty()) return std::string(text);
    auto expected = document;
    expected[std::string(container)][NAME].update(missing);

    auto p = root_value(copy, container);
    if (!p) return fail("Server list not found");
    // The second search starts at the container's value, so its offset is relative and must be
    // added. In `{"servers":{"quillmark":{}}}` the container opens at 11 and the entry 13 further
    // on, at 24.
    auto q = root_value(std::string_view(copy).substr(*p), NAME);
    if (!q) return fail("Server entry not found");
    std::size_t open = *p + *q;
    if (open >= copy.size() || copy[open] != '{') return fail("Server entry could not be edited safely");

    std::string inner = json_scan::compact(missing);
    // The outer braces are cut off, turning `{"a":1}` into `"a":1`, because the members go into an
    // object that is already open.
    inner = inner.substr(1, inner.size() - 2);
    std::string out(text.substr(0, open + 1));
    out.append(line_break(text)).append("    ").append(inner);
    if (!entry->empty()) out.push_back(',');
    out.append(text.substr(open + 1));
    auto check = TRY(json_scan::parse_jsonc(out));
    if (check != expected) return fail("The configuration could not be edited safely");
    return out;
}

Result<std::optional<json::Value>> toml_server(std::string_view text) {
    auto document = TRY(toml_text::parse(text));
    // `as_table` gives null when "mcp_servers" is absent or not a table, and both cases count as
    // having no entry; only text that does not parse is an error.
    auto* servers = document["mcp_servers"].as_table();
    const toml::node* entry = servers ? servers->get(NAME) : nullptr;
    if (!entry) return std::optional<json::Value>();
    return std::optional<json::Value>(toml_text::to_json(*entry));
}

Result<std::string> add_toml_args(std::string_view text, std::string_view command,
                                  const std::vector<std::string>& args) {
    if (TRY(toml_server(text))) return std::string(text);
    std::string out = toml_text::append_table(
        text, "[mcp_servers.quillmark]", {{"command", json_scan::quote(command)}, {"args", json_scan::compact(args)}});
    // The result is read back through `toml_server`, so an appended table that breaks the syntax
    // or yields another command is refused.
    auto added = toml_server(out);
    if (!added || !*added || !(**added).is_object() ||
        (**added).value("command", json::Value()) != json::Value(std::string(command)))
        return fail("config.toml could not be edited safely");
    return out;
}

}  // namespace plugins::config_edit

namespace plugins::mcp_servers {

// Repeated marks are counted together: two of them give 6.
std::size_t bom_length(std::string_view text) {
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    std::size_t prefix = 0;
    while (text.substr(prefix).starts_with(BOM)) prefix += BOM.size();
    return prefix;
}

Result<std::string> edit_keeping_bom(std::string_view text, const TextEdit& edit) {
    std::size_t prefix = bom_length(text);
    // The edit sees text without the marks, so its offsets start at the real content; the same
    // marks are then put back in front.
    auto edited = TRY(edit(text.substr(prefix)));
    return std::string(text.substr(0, prefix)) + edited;
}

}  // namespace plugins::mcp_servers
