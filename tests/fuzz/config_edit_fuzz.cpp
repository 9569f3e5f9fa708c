// The bridge-entry splicers: adds only insert, and accepted results read as the expected document.
// The first byte chooses the operation.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "integrations/config_edit.hpp"
#include "integrations/mcp_edit.hpp"

namespace config_edit = plugins::config_edit;

// The first byte modulo 4 picks the splicer and the rest is the document, so a first byte of 6
// runs case 2. Empty input returns before that byte is read, and an edit the splicer refuses ends
// the run without a check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int op = data[0] % 4;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    const json::Value entry = {{"command", "node"}, {"args", {"/p/mcp-bridge.cjs"}}};
    switch (op) {
        case 0: {
            auto out = config_edit::add_json_server(in, "mcpServers", entry);
            // The input must parse too, because the expected document is built from it and
            // fuzz_check::jsonc aborts on text that does not.
            if (!out || *out == in || !json_scan::parse_jsonc(in)) return 0;
            fuzz_check::require(fuzz_check::one_insertion(in, *out), "an add did more than insert");
            auto expected = fuzz_check::jsonc(in);
            expected["mcpServers"]["quillmark"] = entry;
            fuzz_check::require(fuzz_check::jsonc(*out) == expected, "the result is not the expected document");
            break;
        }
        case 1: {
            const json::Value defaults = {{"type", "stdio"}, {"env", json::Value::object()}};
            auto out = config_edit::add_json_defaults(in, "mcpServers", defaults);
            if (!out || *out == in) return 0;
            fuzz_check::require(fuzz_check::one_insertion(in, *out), "an add did more than insert");
            auto expected = fuzz_check::jsonc(in);
            // Defaults fill gaps and never override: an entry that already has "type": "http"
            // keeps it and gains only the empty "env".
            for (const auto& [key, value] : defaults.items())
                if (!expected["mcpServers"]["quillmark"].contains(key))
                    expected["mcpServers"]["quillmark"][key] = value;
            fuzz_check::require(fuzz_check::jsonc(*out) == expected, "the result is not the expected document");
            break;
        }
        case 2: {
            auto out = config_edit::add_toml_args(in, "node", {"/p/mcp-bridge.cjs"});
            if (!out || *out == in) return 0;
            // Stricter than one_insertion: the whole input must stand unchanged at the front of
            // the result.
            fuzz_check::require(out->starts_with(in), "an add did more than append");
            auto server = config_edit::toml_server(*out);
            // Both levels of the result are tested before the entry is read, so a missing entry
            // fails the check instead of being dereferenced.
            fuzz_check::require(server && *server && (**server)["command"] == "node", "the entry is missing");
            break;
        }
        default: {
            auto out = plugins::mcp_servers::edit_keeping_bom(in, [](std::string_view rest) {
                return plugins::mcp_edit::remove_json(rest, {"mcpServers"}, "quillmark");
            });
            if (!out) return 0;
            // Compared with the full input, including whatever edit_keeping_bom held back from the
            // lambda. "ad" passes against "abcd", while "da" fails.
            fuzz_check::require(fuzz_check::subsequence(*out, in), "a removal did more than delete");
            break;
        }
    }
    return 0;
}
