#pragma once
// JSON helpers over nlohmann-json: text for the page, and decoding of command arguments and records
// with the reader's messages ("invalid type: null, expected a string"), which name kinds, not values.
//
// Records decode through `from_json(const nlohmann::json&, T&)` and may throw `json::DecodeError`
// (or use json::field / json::optional_field, which do); they encode through
// `to_json(nlohmann::ordered_json&, const T&)` so members keep their declared order.

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_fwd.hpp"
#include "support/result.hpp"

namespace json {

// Serialises any JSON-encodable value; invalid UTF-8 in texts becomes U+FFFD instead of throwing.
template <typename T>
std::string text(const T& value) {
    if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, Ordered>) {
        return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    } else {
        return Ordered(value).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    }
}

// Appends the text form of `value` to `out`, whose capacity the caller may have reserved: a large
// text otherwise grows through every doubling of its string.
void append_text(const Value& value, std::string& out);

// Appends one text as a JSON string, quoted and escaped exactly as `append_text` writes it.
void append_string(std::string_view text, std::string& out);

// An object's member, or nullptr when `object` is not an object or has no such member.
inline const Value* member(const Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An optional record member: its value, or null.
template <typename T>
Ordered or_null(const std::optional<T>& value) {
    return value ? Ordered(*value) : Ordered(nullptr);
}

// Pretty form for files that people may read.
std::string pretty(const Ordered& value);

// Parses text; the error is the reader's message.
Result<Value> parse(std::string_view text);

// The reader's message without the token it last read, for files that may hold secrets.
std::string without_echo(std::string message);

// A decoding failure; `what()` is the reason sentence.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "string", "integer", "null" ...: the kind of an unexpected value, never the value itself.
std::string describe(const Value& v);
[[noreturn]] void invalid_type(const Value& v, std::string_view expected);

template <typename T>
struct Codec {
    static T decode(const Value& v) {
        try {
            return v.get<T>();
        } catch (const DecodeError&) {
            throw;
        } catch (const nlohmann::json::exception& e) {
            // nlohmann prefixes "[json.exception.type_error.302] "; keep the sentence only.
            std::string msg = e.what();
            if (auto pos = msg.find("] "); msg.starts_with("[json.exception") && pos != std::string::npos)
                msg.erase(0, pos + 2);
            throw DecodeError(msg);
        }
    }
};

template <>
struct Codec<std::string> {
    static std::string decode(const Value& v) {
        if (!v.is_string()) invalid_type(v, "a string");
        return v.get_ref<const std::string&>();
    }
};

template <>
struct Codec<bool> {
    static bool decode(const Value& v) {
        if (!v.is_boolean()) invalid_type(v, "a boolean");
        return v.get<bool>();
    }
};

template <>
struct Codec<double> {
    static double decode(const Value& v) {
        if (!v.is_number()) invalid_type(v, "f64");
        return v.get<double>();
    }
};

void unsigned_out_of_range(const Value& v, std::string_view expected);

template <typename U>
requires std::is_unsigned_v<U> &&(!std::is_same_v<U, bool>)struct Codec<U> {
    static constexpr std::string_view name() {
        if constexpr (sizeof(U) == 1)
            return "u8";
        else if constexpr (sizeof(U) == 2)
            return "u16";
        else if constexpr (sizeof(U) == 4)
            return "u32";
        else
            return "u64";
    }
    static U decode(const Value& v) {
        // Values built in code hold non-negative numbers as signed integers; parsed ones as unsigned.
        if (v.is_number_integer() && (v.is_number_unsigned() || v.get<std::int64_t>() >= 0)) {
            auto n = v.get<std::uint64_t>();
            if (n > std::numeric_limits<U>::max()) unsigned_out_of_range(v, name());
            return static_cast<U>(n);
        }
        if (v.is_number_integer()) unsigned_out_of_range(v, name());  // negative
        invalid_type(v, name());
    }
};

template <>
struct Codec<std::int64_t> {
    static std::int64_t decode(const Value& v) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            unsigned_out_of_range(v, "i64");
        if (!v.is_number_integer()) invalid_type(v, "i64");
        return v.get<std::int64_t>();
    }
};

template <>
struct Codec<Value> {
    static Value decode(const Value& v) { return v; }
};

template <typename T>
struct Codec<std::optional<T>> {
    static std::optional<T> decode(const Value& v) {
        if (v.is_null()) return std::nullopt;
        return Codec<T>::decode(v);
    }
};

template <typename T>
struct Codec<std::vector<T>> {
    static std::vector<T> decode(const Value& v) {
        if (!v.is_array()) invalid_type(v, "a sequence");
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) out.push_back(Codec<T>::decode(item));
        return out;
    }
};

template <typename A, typename B>
struct Codec<std::pair<A, B>> {
    static std::pair<A, B> decode(const Value& v) {
        if (!v.is_array()) invalid_type(v, "a tuple of size 2");
        if (v.size() != 2)
            throw DecodeError("invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
        return {Codec<A>::decode(v[0]), Codec<B>::decode(v[1])};
    }
};

template <typename T>
T decode(const Value& v) {
    return Codec<T>::decode(v);
}

// Record members: a required one fails with "missing field `key`"; an optional one accepts absent and null.
template <typename T>
T field(const Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw DecodeError(std::string("missing field `") + key + "`");
    return Codec<T>::decode(*it);
}

template <typename T>
std::optional<T> optional_field(const Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return Codec<T>::decode(*it);
}

// Checks that a record's JSON is an object; `name` is the record's type name for the message.
void expect_object(const Value& v, std::string_view name);

}  // namespace json
