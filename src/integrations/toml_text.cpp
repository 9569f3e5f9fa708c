/*
 * Turns TOML text into a parsed table or JSON, and adds new tables by splicing text. Parse
 * failures come back as a failed Result rather than an exception. The append step never reads the
 * parsed form, so the existing bytes of the file are copied unchanged.
 */
#include "integrations/toml_text.hpp"

#include <sstream>

#include "integrations/integration_config.hpp"

namespace toml_text {

Result<toml::table> parse(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        const auto& at = e.source().begin;
        return fail(std::string(e.description()) + " at line " + std::to_string(at.line) + ", column " +
                    std::to_string(at.column));
    }
}

// Walks tables and arrays recursively. Each as_ call gives null for another type, so a node that
// matches none of them falls through to the stream and becomes text.
json::Value to_json(const toml::node& node) {
    if (auto* table = node.as_table()) {
        auto out = json::Value::object();
        for (const auto& [key, value] : *table) out[std::string(key.str())] = to_json(value);
        return out;
    }
    if (auto* array = node.as_array()) {
        auto out = json::Value::array();
        for (const auto& value : *array) out.push_back(to_json(value));
        return out;
    }
    if (auto* s = node.as_string()) return s->get();
    if (auto* i = node.as_integer()) return i->get();
    if (auto* f = node.as_floating_point()) return f->get();
    if (auto* b = node.as_boolean()) return b->get();
    std::ostringstream text;
    node.visit([&](const auto& value) { text << value; });
    return text.str();
}

std::string append_table(std::string_view text, std::string_view header,
                         const std::vector<std::pair<std::string, std::string>>& fields) {
    const std::string_view lf = integration_config::line_break(text);
    // With "a = 1" the result is "a = 1", a break, an empty line and the table with no final
    // break. With "a = 1\n" the last break is already there, so one break makes the empty line and
    // the table ends with its own.
    const bool open_end = !text.empty() && text.back() != '\n';
    std::string out(text);
    if (open_end) out.append(lf);
    out.append(lf).append(header);
    for (const auto& [key, value] : fields) out.append(lf).append(key).append(" = ").append(value);
    if (!open_end) out.append(lf);
    return out;
}

}  // namespace toml_text
