#pragma once
// What an agent connected to the gateway learns about the plugins it may use: the instructions of
// the gateway's "initialize" answer and the one resource "quillmark://plugins". Pure functions of
// the entries the gateway serves to the caller; safe on any thread.

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "plugins/catalog/catalog.hpp"

namespace plugins::context {

inline constexpr std::string_view RESOURCE_URI = "quillmark://plugins";

// A JSON-RPC error: its code and message.
struct RpcError {
    int code;
    std::string message;
    bool operator==(const RpcError&) const = default;
};

using Entries = std::span<const catalog::PluginSpec* const>;

// The capability sentence for the entries, a line feed, then the fixed guidance sentences.
std::string instructions(Entries entries);

// {"resources": [the one resource]}.
nlohmann::json list_resources();

// {"contents": [{"mimeType", "text", "uri"}]} for the resource, whose text is the compact JSON of
// the instructions and the entries; -32602 without a text "uri", -32002 for any other resource.
std::variant<nlohmann::json, RpcError> read_resource(const nlohmann::json& params, Entries entries);

}  // namespace plugins::context
