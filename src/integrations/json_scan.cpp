#include "integrations/json_scan.hpp"

#include "integrations/integration_config.hpp"
#include "support/utf8.hpp"

namespace json_scan {

std::optional<std::string> decode_string(std::string_view literal) {
    auto value = json::parse(literal);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::string quote(std::string_view text) { return compact(json::Value(std::string(text))); }

std::string compact(const json::Value& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Result<json::Value> parse(std::string_view text) {
    // The reader takes a NUL byte for the end of the text, so "{}\0anything" would read as "{}";
    // strict JSON has no NUL outside strings and no raw one inside them.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return fail("syntax error: NUL byte at position " + std::to_string(nul + 1));
    auto value = json::parse(text);
    if (!value) return fail(json::without_echo(value.error()));
    return value;
}

Result<json::Value> parse_jsonc(std::string_view text) { return parse(integration_config::clean_jsonc(text)); }

bool blank(std::string_view text) { return utf8::trim(text).empty(); }

}  // namespace json_scan
