#include "support/json.hpp"

#include "support/ascii.hpp"
#include "support/utf8.hpp"

namespace json {

namespace {

// Whether any of the word's eight bytes is a control, a quote or a backslash.
bool needs_escape(std::uint64_t word) {
    return ascii::any_below(word, 0x20) || ascii::any_equal(word, '"') || ascii::any_equal(word, '\\');
}

// A valid UTF-8 text as nlohmann writes it without ensure_ascii: quotes, backslashes and controls
// escaped, everything else copied in runs rather than decoded character by character.
void append_escaped(std::string_view text, std::string& out) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        i = ascii::skip_clean(text, i, needs_escape);
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
        }
    }
    out.append(text, run);
    out += '"';
}

}  // namespace

void append_string(std::string_view text, std::string& out) {
    if (utf8::valid(text))
        append_escaped(text, out);
    else  // nlohmann's replacement of invalid sequences, rare enough to take its slow path
        out += Value(std::string(text)).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void append_text(const Value& value, std::string& out) {
    switch (value.type()) {
        case Value::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.get_ref<const Value::object_t&>()) {
                if (!std::exchange(first, false)) out += ',';
                append_string(key, out);
                out += ':';
                append_text(member, out);
            }
            out += '}';
            return;
        }
        case Value::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value.get_ref<const Value::array_t&>()) {
                if (!std::exchange(first, false)) out += ',';
                append_text(item, out);
            }
            out += ']';
            return;
        }
        case Value::value_t::string: append_string(value.get_ref<const std::string&>(), out); return;
        default: out += value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    }
}

std::string pretty(const Ordered& value) {
    return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

namespace {

// Builds the value like nlohmann's own DOM parser, but moves each string out of the reader's
// buffer instead of copying it: a request that carries a file's content holds it once, not twice.
// Every failure, a number too large for a double included, becomes the reader's message.
class Builder {
public:
    // The library's noexcept null constructor has a throwing path only for containers, which a null
    // never takes.
    Builder() = default;  // NOLINT(bugprone-exception-escape)
    using number_integer_t = Value::number_integer_t;
    using number_unsigned_t = Value::number_unsigned_t;
    using number_float_t = Value::number_float_t;
    using string_t = Value::string_t;
    using binary_t = Value::binary_t;

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(number_integer_t v) { return put(v); }
    bool number_unsigned(number_unsigned_t v) { return put(v); }
    bool number_float(number_float_t v, const string_t&) { return put(v); }
    bool string(string_t& v) { return put(std::move(v)); }
    bool binary(binary_t& v) { return put(Value::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(Value::object()); }
    bool key(string_t& k) {
        m_slot = &(*m_open.back())[std::move(k)];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        m_error = e.what();
        if (auto pos = m_error.find("] "); pos != std::string::npos) m_error.erase(0, pos + 2);
        return false;
    }

    Value& root() { return m_root; }
    const std::string& error() const { return m_error; }

private:
    Value* place(Value&& v) {
        if (m_open.empty()) {
            m_root = std::move(v);
            return &m_root;
        }
        if (m_open.back()->is_array()) {
            m_open.back()->push_back(std::move(v));
            return &m_open.back()->back();
        }
        *m_slot = std::move(v);
        return m_slot;
    }
    bool put(Value&& v) {
        place(std::move(v));
        return true;
    }
    bool open(Value&& container) {
        m_open.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        m_open.pop_back();
        return true;
    }

    Value m_root;
    std::vector<Value*> m_open;  // the arrays and objects being filled, innermost last
    Value* m_slot = nullptr;     // the member the next value of the innermost object goes to
    std::string m_error;
};

}  // namespace

Result<Value> parse(std::string_view text) {
    Builder builder;
    if (!Value::sax_parse(text, &builder)) return fail(builder.error());
    return std::move(builder.root());
}

std::string without_echo(std::string message) {
    constexpr std::string_view LAST_READ = "; last read: '";
    auto start = message.find(LAST_READ);
    if (start == std::string::npos) return message;
    auto expected = message.rfind("'; expected ");
    if (expected != std::string::npos && expected >= start + LAST_READ.size())
        return message.erase(start, expected + 1 - start);
    return message.erase(start);
}

// Kinds only: the decoded text may be a user's file, and the value a secret pasted in the wrong place.
std::string describe(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return "boolean";
        case Value::value_t::number_unsigned:
        case Value::value_t::number_integer: return "integer";
        case Value::value_t::number_float: return "floating point";
        case Value::value_t::string: return "string";
        case Value::value_t::array: return "sequence";
        case Value::value_t::object: return "map";
        default: return "value";
    }
}

void invalid_type(const Value& v, std::string_view expected) {
    throw DecodeError("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

void unsigned_out_of_range(const Value& v, std::string_view expected) {
    throw DecodeError("invalid value: " + describe(v) + ", expected " + std::string(expected));
}

void expect_object(const Value& v, std::string_view name) {
    if (!v.is_object()) invalid_type(v, "struct " + std::string(name));
}

}  // namespace json
