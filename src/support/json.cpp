#include "support/json.hpp"

namespace json {

std::string pretty(const Ordered& value) {
    return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Result<Value> parse(std::string_view text) {
    try {
        return Value::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        std::string msg = e.what();
        if (auto pos = msg.find("] "); pos != std::string::npos) msg.erase(0, pos + 2);
        return fail(msg);
    }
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

std::string describe(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Value::value_t::number_unsigned:
        case Value::value_t::number_integer: return "integer `" + v.dump() + "`";
        case Value::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Value::value_t::string: return "string " + text(v);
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
