// The server-entry splicers: adds only insert, removals only delete, and accepted results read as the
// expected document. The first byte chooses the operation.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "integrations/mcp_edit.hpp"
#include "integrations/toml_text.hpp"

namespace mcp_edit = plugins::mcp_edit;

// Runs one of four splicers, chosen by the first byte modulo 4, on the bytes after it. A refusal
// ends the run without a check; an accepted result is tested both as bytes against the input and
// as a parsed document.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int op = data[0] % 4;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    const json::Value entry = {{"command", "npx"}, {"args", {"-y", "pkg"}}};
    switch (op) {
        case 0: {
            auto out = mcp_edit::add_json(in, "mcpServers", "srv", entry);
            if (!out) return 0;
            // An accepted add must parse even when the input did not; the comparison with the
            // input below is made only when the input parses as well.
            auto after = fuzz_check::jsonc(*out);
            fuzz_check::require(after["mcpServers"]["srv"] == entry, "the entry is missing");
            if (json_scan::parse_jsonc(in)) {
                fuzz_check::require(fuzz_check::one_insertion(in, *out), "an add did more than insert");
                auto expected = fuzz_check::jsonc(in);
                expected["mcpServers"]["srv"] = entry;
                fuzz_check::require(after == expected, "the result is not the expected document");
            }
            break;
        }
        case 1: {
            auto out = mcp_edit::remove_json(in, {"mcpServers"}, "srv");
            if (!out) return 0;
            // Allows several separate gaps, where one_insertion allows a single run.
            fuzz_check::require(fuzz_check::subsequence(*out, in), "a removal did more than delete");
            auto expected = fuzz_check::jsonc(in);
            expected["mcpServers"].erase("srv");
            // Comparing whole documents also catches a removal that took a neighbouring server
            // with it.
            fuzz_check::require(fuzz_check::jsonc(*out) == expected, "the result is not the expected document");
            break;
        }
        case 2: {
            auto out = mcp_edit::add_toml(in, "srv", {{"command", "npx"}, {"args", {"-y"}}});
            if (!out) return 0;
            fuzz_check::require(out->starts_with(in), "an add did more than append");
            auto document = toml_text::parse(*out);
            auto* servers = document->get_as<toml::table>("mcp_servers");
            // get_as gives null when the key is absent or not a table, so the pointer is tested
            // before contains. Only the presence of "srv" is checked, not its values.
            fuzz_check::require(servers && servers->contains("srv"), "the table is missing");
            break;
        }
        default: {
            auto out = mcp_edit::remove_toml(in, "srv");
            if (!out) return 0;
            fuzz_check::require(fuzz_check::subsequence(*out, in), "a removal did more than delete");
            auto document = toml_text::parse(*out);
            auto* servers = document->get_as<toml::table>("mcp_servers");
            // Passes whether the removal left an "mcp_servers" table without "srv" or no such
            // table at all.
            fuzz_check::require(!servers || !servers->contains("srv"), "the table is still there");
            break;
        }
    }
    return 0;
}
