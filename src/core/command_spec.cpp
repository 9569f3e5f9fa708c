/*
 * Turns a call's body into the JSON object that the parameter decoders read, and words the
 * refusals for arguments that do not fit. A refusal travels as a thrown CallRefused, which the
 * runners catch and answer as an error.
 */
#include "core/command_spec.hpp"

namespace app {

namespace detail {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return out;
}

// Passed to invalid_args as the reason, so the finished sentence names the key and the command
// twice.
std::string missing_key(std::string_view key, std::string_view command) {
    std::string out = "command ";
    out.append(command).append(" missing required key ").append(key);
    return out;
}

// The result refers to storage, which must outlive it. An empty body or a JSON null counts as no
// arguments.
json::Value& parse_args(CommandCall& call, json::Value& storage) {
    storage = json::Value::object();
    if (call.body.empty()) return storage;
    auto parsed = json::parse(call.body);
    // Swapping with a temporary frees the buffer now; clear() could keep its capacity.
    std::string().swap(call.body);
    if (!parsed) throw CallRefused{"invalid args for command `" + call.name + "`: " + parsed.error()};
    if (parsed->is_null()) return storage;
    storage = std::move(*parsed);
    if (!storage.is_object())
        throw CallRefused{"invalid args for command `" + call.name + "`: expected a JSON object of arguments"};
    return storage;
}

}  // namespace detail

}  // namespace app
