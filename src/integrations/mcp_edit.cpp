/*
 * Adds and removes one named entry in JSON and TOML configuration text, and sets one in JSON,
 * without keeping state between calls. A JSON edit finds positions with member and skip_value,
 * splices the input there, makes the same change in the parsed tree, and check compares the two.
 * Removing from TOML copies line by line and ends in such a comparison too; adding to it appends a
 * table and reads back that the name is there.
 */
#include "integrations/mcp_edit.hpp"

#include "integrations/integration_config.hpp"
#include "integrations/json_scan.hpp"
#include "integrations/toml_text.hpp"
#include "support/utf8.hpp"

namespace plugins::mcp_edit {
namespace {

using integration_config::line_break;
using json_scan::json_space;
using json_scan::NONE;

std::size_t skip_space(std::string_view s, std::size_t i) { return json_scan::skip_forward(s, i, json_space); }

std::string server_exists(std::string_view name) {
    return "A server named \"" + std::string(name) + "\" already exists";
}

// Compares trees, so layout and member order do not count, but a leftover member does. Removing a
// from {"a":1,"a":2} cuts the first one; the second is still read, differs from the expected {}
// and the edit is refused.
Result<void> check(std::string_view text, const json::Value& expected) {
    auto document = TRY(json_scan::parse_jsonc(text));
    if (document != expected) return fail("The configuration could not be edited safely");
    return {};
}

// One segment of a table header: trimmed, then stripped of quote characters at both ends.
std::string_view header_segment(std::string_view segment) {
    segment = utf8::trim(segment);
    while (!segment.empty() && (segment.front() == '"' || segment.front() == '\'')) segment.remove_prefix(1);
    while (!segment.empty() && (segment.back() == '"' || segment.back() == '\'')) segment.remove_suffix(1);
    return segment;
}

// Whether a trimmed header line opens the table of server `name` or one below it.
bool opens_server(std::string_view header, std::string_view name) {
    // [mcp_servers.docs.env] splits into mcp_servers, docs and env, and the second segment
    // decides, so it matches docs. An array header [[mcp_servers.docs]] keeps a bracket in its
    // first segment and does not match.
    std::string_view inner = header.substr(1);
    inner = inner.substr(0, inner.find(']'));
    std::size_t dot = inner.find('.');
    if (dot == NONE || header_segment(inner.substr(0, dot)) != "mcp_servers") return false;
    std::string_view rest = inner.substr(dot + 1);
    return header_segment(rest.substr(0, rest.find('.'))) == name;
}

// The blank line that parts a removed table from what stands before it goes with the table: it is
// the one add_toml puts there, so adding and removing a server gives the file back byte for byte.
void drop_blank_last_line(std::string& out) {
    if (out.empty()) return;
    // The search starts before the last byte to pass over the last line's own feed: in "a\n\n" it
    // finds index 1, the last line starts at 2 and "a\n" remains.
    std::size_t feed = out.size() < 2 ? NONE : out.rfind('\n', out.size() - 2);
    std::size_t start = feed == NONE ? 0 : feed + 1;
    if (utf8::trim(std::string_view(out).substr(start)).empty()) out.resize(start);
}

}  // namespace

// Answers the index just past the value starting at i, or the text's end when a string or bracket
// never closes. Both bracket kinds share one counter, so pairing is not checked here; the JSON
// edits below parse the text first.
std::size_t skip_value(std::string_view text, std::size_t i) {
    if (i >= text.size()) return i;
    if (text[i] == '"') {
        std::size_t end = json_scan::string_end(text, i);
        return end == NONE ? text.size() : end;
    }
    if (text[i] == '{' || text[i] == '[') {
        int depth = 0;
        for (std::size_t j = i; j < text.size(); ++j) {
            char c = text[j];
            if (c == '"') {
                std::size_t end = json_scan::string_end(text, j);
                if (end == NONE) return text.size();
                // Jumping over strings keeps their brackets out of the count: for [1,"]"],2 the
                // answer is 7, not 5.
                j = end - 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return j + 1;
            }
        }
        return text.size();
    }
    std::size_t j = i;
    while (j < text.size() && !json_space(text[j]) && text[j] != ',' && text[j] != ']' && text[j] != '}') ++j;
    return j;
}

// Needs i on an opening brace, else it finds nothing. It answers the first match in text order,
// even when the name occurs again later.
std::optional<Member> member(std::string_view text, std::size_t i, std::string_view name) {
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    ++i;
    for (;;) {
        i = skip_space(text, i);
        if (i >= text.size() || text[i] != '"') return std::nullopt;
        std::size_t close = json_scan::string_end(text, i);
        if (close == NONE) return std::nullopt;
        auto key = json_scan::decode_string(text.substr(i, close - i));
        std::size_t colon = skip_space(text, close);
        if (!key || colon >= text.size() || text[colon] != ':') return std::nullopt;
        std::size_t value = skip_space(text, colon + 1);
        std::size_t end = skip_value(text, value);
        if (*key == name) return Member{i, value, end};
        i = skip_space(text, end);
        if (i >= text.size()) return std::nullopt;
        if (text[i] == ',') ++i;
    }
}

// The value may be of any kind; add_json makes sure it is an object before writing behind its
// first byte.
std::optional<std::size_t> object_at(std::string_view text, std::string_view name) {
    auto found = member(text, skip_space(text, 0), name);
    if (!found) return std::nullopt;
    return found->value;
}

Result<std::string> add_json(std::string_view text, std::string_view container, std::string_view name,
                             const json::Value& entry) {
    // A blank text has no root object to splice into, so the whole document is built and printed.
    if (json_scan::blank(text)) {
        json::Value document;
        document[std::string(container)][std::string(name)] = entry;
        return integration_config::pretty_as(document, text);
    }
    std::string copy = integration_config::clean_jsonc(text);
    auto document = TRY(json_scan::parse(copy));
    if (!document.is_object()) return fail("config must be an object");
    std::string head = json_scan::quote(name) + ": " + json_scan::compact(entry);
    std::string out;

    if (auto list = document.find(container); list != document.end()) {
        if (!list->is_object()) return fail(std::string(container) + " must be an object");
        if (list->contains(name)) return fail(server_exists(name));
        auto p = object_at(copy, container);
        if (!p) return fail("server list not found");
        // The entry goes right behind the opening brace, so the list's last member and any comma
        // or comment after it need no handling. A comma follows only when the list already had
        // members.
        out.append(text.substr(0, *p + 1)).append(line_break(text)).append("    ").append(head);
        if (!list->empty()) out.push_back(',');
        out.append(text.substr(*p + 1));
    } else {
        std::size_t b = skip_space(copy, 0) + 1;
        out.append(text.substr(0, b)).append(line_break(text)).append("  ").append(json_scan::quote(container));
        out.append(": { ");
        out.append(head).append(" }");
        if (!document.empty()) out.push_back(',');
        out.append(text.substr(b));
    }
    // The parsed document becomes the expected one (no copy of a large file's tree).
    document[std::string(container)][std::string(name)] = entry;
    TRY(check(out, document));
    return out;
}

Result<std::string> remove_json(std::string_view text, const std::vector<std::string>& path, std::string_view name) {
    std::string copy = integration_config::clean_jsonc(text);
    auto document = TRY(json_scan::parse(copy));
    json::Value* holder = &document;
    for (const auto& step : path) {
        if (!holder->is_object() || !holder->contains(step)) return fail("Server not found in this config");
        holder = &(*holder)[step];
    }
    if (!holder->is_object() || !holder->contains(name)) return fail("Server not found in this config");
    holder->erase(std::string(name));
    const json::Value& expected = document;

    std::size_t i = skip_space(copy, 0);
    for (const auto& step : path) {
        auto found = member(copy, i, step);
        if (!found) return fail("Server list not found");
        i = found->value;
    }
    auto found = member(copy, i, name);
    if (!found) return fail("Server not found");
    auto [k, v, e] = *found;
    (void)v;
    // s steps back in the input, where a comment stops it and so is kept; before steps back in the
    // blanked copy, where comments are spaces, and can reach a comma ahead of one.
    std::size_t s = k;
    while (s > 0 && json_space(text[s - 1])) --s;

    std::string out;
    std::size_t after = skip_space(copy, e);
    std::size_t before = k;
    while (before > 0 && json_space(copy[before - 1])) --before;
    if (after < copy.size() && copy[after] == ',') {
        out.append(text.substr(0, s)).append(text.substr(after + 1));
    } else if (before > 0 && copy[before - 1] == ',') {
        // A last member takes the comma ahead of it along, while a comment between that comma and
        // s stays: {"a":1, "b":2} without b is {"a":1}.
        std::size_t c = before - 1;
        out.append(text.substr(0, c)).append(text.substr(c + 1, s - (c + 1))).append(text.substr(e));
    } else {
        out.append(text.substr(0, s)).append(text.substr(e));
    }
    TRY(check(out, expected));
    return out;
}

// Each step of path must exist in both tree and text, else the edit is refused; the final name may
// be missing and is then added. An existing value is replaced, where add_json would fail.
Result<std::string> set_json(std::string_view text, const std::vector<std::string>& path, std::string_view name,
                             const json::Value& value) {
    auto unsafe = [] { return fail("The configuration could not be edited safely"); };
    std::string copy = integration_config::clean_jsonc(text);
    auto document = TRY(json_scan::parse(copy));
    json::Value* holder = &document;
    std::size_t i = skip_space(copy, 0);
    for (const auto& step : path) {
        auto found = member(copy, i, step);
        if (!holder->is_object() || !holder->contains(step) || !found) return unsafe();
        holder = &(*holder)[step];
        i = found->value;
    }
    if (!holder->is_object() || i >= copy.size() || copy[i] != '{') return unsafe();
    // Must be read before the assignment below, which itself puts a member into the holder.
    const bool had_members = !holder->empty();
    const bool present = holder->contains(name);
    (*holder)[std::string(name)] = value;

    std::string out;
    if (present) {
        auto found = member(copy, i, name);
        if (!found) return unsafe();
        out.append(text.substr(0, found->value)).append(json_scan::compact(value)).append(text.substr(found->end));
    } else {
        out.append(text.substr(0, i + 1)).append(line_break(text)).append(2 * (path.size() + 1), ' ');
        out.append(json_scan::quote(name)).append(": ").append(json_scan::compact(value));
        if (had_members) out.push_back(',');
        out.append(text.substr(i + 1));
    }
    TRY(check(out, document));
    return out;
}

Result<std::string> add_toml(std::string_view text, std::string_view name, const TomlFields& fields) {
    auto document = TRY(toml_text::parse(text));
    if (auto* servers = document["mcp_servers"].as_table(); servers && servers->contains(name))
        return fail(server_exists(name));
    std::vector<std::pair<std::string, std::string>> lines;
    // Compact JSON also reads as TOML for plain strings and arrays of them, but not for an object
    // with members, whose colons TOML does not take; the parse below turns that into an error.
    for (const auto& [key, value] : fields) lines.emplace_back(key, json_scan::compact(value));
    // Quoting the name keeps one such as a.b a single key instead of two nested tables.
    std::string out = toml_text::append_table(text, "[mcp_servers." + json_scan::quote(name) + "]", lines);
    auto added = TRY(toml_text::parse(out));
    auto* servers = added["mcp_servers"].as_table();
    if (!servers || !servers->contains(name)) return fail("config.toml could not be edited safely");
    return out;
}

// Skips from a matching header to the next header that does not match. Blank lines and comments
// met meanwhile wait in held: they may introduce the next table and are copied with its header,
// but are dropped when the removed table goes on or the text ends.
Result<std::string> remove_toml(std::string_view text, std::string_view name) {
    auto expected = TRY(toml_text::parse(text));
    auto* servers = expected["mcp_servers"].as_table();
    if (!servers || !servers->contains(name)) return fail("Server not found in this config");
    servers->erase(name);

    std::string out, held;
    bool skipping = false;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t eol = text.find('\n', start);
        std::size_t end = eol == NONE ? text.size() : eol + 1;
        std::string_view line = text.substr(start, end - start);
        start = end;
        std::string_view trimmed = utf8::trim(line);
        // A line inside a multi-line array can also begin with a bracket and is taken for a
        // header; the comparison at the end refuses a cut that changed other data.
        if (trimmed.starts_with('[')) {
            if (opens_server(trimmed, name)) {
                // Only the first header of a run drops a blank line; at a following
                // [mcp_servers.docs.env] the end of out is already text to keep.
                if (!skipping) drop_blank_last_line(out);
                skipping = true;
                held.clear();
            } else {
                out.append(held).append(line);
                held.clear();
                skipping = false;
            }
        } else if (trimmed.empty()) {
            (skipping ? held : out).append(line);
        } else if (!skipping) {
            out.append(line);
        } else if (trimmed.starts_with('#')) {
            held.append(line);
        } else {
            held.clear();
        }
    }

    // A table that ran to a last line without its line feed leaves the text ending the same way.
    if (skipping && !text.empty() && text.back() != '\n' && out.ends_with('\n'))
        out.resize(out.size() - (out.ends_with("\r\n") ? 2 : 1));

    auto result = TRY(toml_text::parse(out));
    // Without its last server, a parent table that had no header of its own vanishes from the
    // text, while expected still holds it empty; adding an empty one makes the two comparable.
    if (!result.contains("mcp_servers") && servers->empty()) result.insert("mcp_servers", toml::table{});
    if (result != expected) return fail("config.toml could not be edited safely; edit it by hand");
    return out;
}

}  // namespace plugins::mcp_edit
