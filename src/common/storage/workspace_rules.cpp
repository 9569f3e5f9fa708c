/*
 * Decides whether a stored workspace text can be taken and, if not, answers one sentence saying
 * why. The text is parsed, and only if that fails is it parsed once more with its lone surrogates
 * rewritten; the resulting tree then goes through a fixed sequence of checks that stops at the
 * first failing group. The small predicates take the pointer that the member lookup returns, so a
 * missing member, or a parent that is no object, arrives as null and is judged like any wrong
 * value.
 */
#include "common/storage/workspace_rules.hpp"

#include <cmath>
#include <set>

#include "support/json.hpp"

namespace storage::workspace_rules {
namespace {

using Value = json::Value;

const std::string NOT_JSON = "the stored workspace is not valid JSON";
const std::string NOT_IN_FORM = "the stored workspace is not in its form";
const std::string BAD_GRID = "a split grid of the stored workspace is not valid";
const std::string SHARED_ID = "two tabs of the stored workspace share an id";
const std::string SHARED_SESSION = "two tabs of the stored workspace share a terminal session";

// `value.name` as the page reads it: only an object has members of these names.
const Value* member(const Value& value, const char* name) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

bool is_text(const Value* value) { return value && value->is_string(); }

// JavaScript's truth of a value.
bool truthy(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null: return false;
        case Value::value_t::boolean: return value.get<bool>();
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
        case Value::value_t::number_float: {
            double number = value.get<double>();
            // Zero and NaN are false; empty arrays and objects, handled by the default case, are
            // true.
            return number != 0 && !std::isnan(number);
        }
        case Value::value_t::string: return !value.get_ref<const std::string&>().empty();
        default: return true;
    }
}

// `typeof value === "object"` of a value that is not null.
bool object_like(const Value& value) { return value.is_object() || value.is_array(); }

// Whole-valued floats count: 2.0 passes, 2.5 does not. The finite test is needed because the floor
// of infinity equals itself.
bool integer(const Value* value) {
    if (!value || !value->is_number()) return false;
    if (!value->is_number_float()) return true;
    double number = value->get<double>();
    return std::isfinite(number) && std::floor(number) == number;
}
bool positive_int(const Value* value) { return integer(value) && value->get<double>() > 0; }
// Columns and rows count from 0, so zero is allowed here, while spans and the column count must be
// at least 1.
bool natural_int(const Value* value) { return integer(value) && value->get<double>() >= 0; }
bool positive_finite(const Value& value) {
    return value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() > 0;
}

bool valid_grid(const Value& grid) {
    if (!grid.is_object()) return false;
    const Value* columns = member(grid, "columnCount");
    if (!positive_int(columns)) return false;
    const Value* ratios = member(grid, "columnRatios");
    // One ratio per column: a columnCount of 2 with [0.6, 0.4] passes, a columnCount of 3 with the
    // same list fails.
    if (!ratios || !ratios->is_array() || double(ratios->size()) != columns->get<double>()) return false;
    for (const auto& ratio : *ratios)
        if (!positive_finite(ratio)) return false;
    // May be left out, but a null that is present is refused, since it is not an array.
    if (const Value* rows = member(grid, "rowRatios")) {
        if (!rows->is_array()) return false;
        for (const auto& ratio : *rows)
            if (!positive_finite(ratio)) return false;
    }
    const Value* cells = member(grid, "cells");
    if (!cells || !cells->is_array()) return false;
    for (const auto& cell : *cells) {
        if (!is_text(member(cell, "id")) || !is_text(member(cell, "tabId")) || !natural_int(member(cell, "col")) ||
            !natural_int(member(cell, "row")) || !positive_int(member(cell, "colSpan")) ||
            !positive_int(member(cell, "rowSpan")))
            return false;
    }
    return true;
}

// Null, missing or a valid grid.
bool valid_layout(const Value* layout) { return !layout || layout->is_null() || valid_grid(*layout); }

// `(value ?? {})` taken as an object whose every value passes `check`; an array counts by its items.
template <typename Check>
bool every_value(const Value* value, Check check) {
    if (!value || value->is_null()) return true;
    if (!object_like(*value)) return false;
    // Iterating a JSON object yields its values, so the same loop serves objects and arrays.
    for (const auto& item : *value)
        if (!check(item)) return false;
    return true;
}

// The order of the checks picks the sentence: a workspace with both a bad grid and a shared tab id
// answers BAD_GRID.
std::optional<std::string> judge(const Value& saved) {
    const Value* version = member(saved, "version");
    // Compared as a double, so 1 and 1.0 pass while the text "1" does not.
    if (!version || !version->is_number() || version->get<double>() != 1) return NOT_IN_FORM;
    const Value* state = member(saved, "state");
    if (!state || !truthy(*state) || !object_like(*state)) return NOT_IN_FORM;
    const Value* groups = member(*state, "groups");
    if (!groups || !groups->is_array() || groups->empty()) return NOT_IN_FORM;
    const Value* active = member(*state, "activeGroupId");
    bool holds_active = false;
    for (const auto& group : *groups) {
        if (!is_text(member(group, "id")) || !is_text(member(group, "name"))) return NOT_IN_FORM;
        // The id is known to be present, because the line above has returned otherwise. Equality
        // with a text id also forces activeGroupId to be text.
        holds_active = holds_active || (active && *member(group, "id") == *active);
    }
    if (!holds_active) return NOT_IN_FORM;

    if (!valid_layout(member(*state, "layout"))) return BAD_GRID;
    if (!every_value(member(*state, "savedLayouts"), [](const Value& grid) { return valid_layout(&grid); }))
        return BAD_GRID;
    const Value* parked = member(*state, "parkedLayouts");
    if (parked && !parked->is_null()) {
        // Unlike savedLayouts, this must be an array; an object of grids is refused. Null entries
        // pass.
        if (!parked->is_array()) return BAD_GRID;
        for (const auto& grid : *parked)
            if (!valid_layout(&grid)) return BAD_GRID;
    }
    // A truthy window that is not an object, such as 5, has no layout member and so passes.
    auto window_valid = [](const Value& window) { return truthy(window) && valid_layout(member(window, "layout")); };
    if (!every_value(member(*state, "detachedLayouts"), window_valid)) return BAD_GRID;

    const Value* tabs = member(*state, "tabs");
    if (!tabs || !tabs->is_array()) return NOT_IN_FORM;
    std::set<std::string> ids, sessions;
    bool shared_id = false, shared_session = false;
    for (const auto& tab : *tabs) {
        const Value *id = member(tab, "id"), *session = member(tab, "sessionId");
        if (!is_text(id) || !is_text(session) || !is_text(member(tab, "title"))) return NOT_IN_FORM;
        // Duplicates are only noted here and answered after the loop, so a malformed later tab
        // still gives NOT_IN_FORM. A shared id is reported ahead of a shared session.
        shared_id = !ids.insert(id->get<std::string>()).second || shared_id;
        shared_session = !sessions.insert(session->get<std::string>()).second || shared_session;
    }
    if (shared_id) return SHARED_ID;
    if (shared_session) return SHARED_SESSION;
    return std::nullopt;
}

// Reads four hex digits at `at`, or answers ~0u when the text ends early or a character is no hex
// digit. "d83d" builds up as 13, 216, 3459, 55357, which is 0xD83D.
unsigned hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return ~0u;
    unsigned out = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        char c = text[i];
        unsigned digit = c >= '0' && c <= '9'   ? unsigned(c - '0')
                         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                : 16u;
        if (digit > 15) return ~0u;
        out = out * 16 + digit;
    }
    return out;
}

// The page's reader takes an escaped lone surrogate ("\ud800", which its writer makes of half a
// pair); this one refuses it. Each is read as the six characters it was written with instead, so
// texts that differed still differ. Answers nothing when there is none.
std::optional<std::string> lone_surrogates_as_text(std::string_view text) {
    std::string out;
    bool found = false, quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Only real string delimiters get here: an escaped quote is copied together with its
        // backslash below and skipped.
        if (c == '"') quoted = !quoted;
        if (!quoted || c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        unsigned unit = text[i + 1] == 'u' ? hex4(text, i + 2) : ~0u;
        std::size_t length = 2;  // the escape's length
        bool lone = false;
        // A low half met here has no high half before it, since a complete pair is consumed whole.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            lone = true;
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            bool escape_follows = i + 8 <= text.size() && text.substr(i + 6, 2) == "\\u";
            unsigned next = escape_follows ? hex4(text, i + 8) : ~0u;
            lone = !(next >= 0xDC00 && next <= 0xDFFF);
            // A pair is copied as 12 characters. After a lone high half only its own 6 are taken,
            // so the escape that follows is examined by itself.
            length = lone ? 6 : 12;
        } else if (unit != ~0u) {
            length = 6;
        }
        if (lone) {
            found = true;
            out += '\\';
            length = 6;
        }
        out.append(text.substr(i, length));
        // The loop's own increment supplies the last step.
        i += length - 1;
    }
    if (!found) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> refusal(std::string_view text) {
    // The page's reader refuses a byte order mark; this one would skip it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return NOT_JSON;
    auto parsed = json::parse(text);
    if (!parsed) {
        auto rewritten = lone_surrogates_as_text(text);
        // Nothing was rewritten, so the first parse failure stands.
        if (!rewritten) return NOT_JSON;
        parsed = json::parse(*rewritten);
        if (!parsed) return NOT_JSON;
    }
    return judge(*parsed);
}

}  // namespace storage::workspace_rules
