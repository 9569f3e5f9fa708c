// clean_jsonc keeps the length, changes bytes only to spaces, and leaves strict JSON as it is.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string out = integration_config::clean_jsonc(in);
    fuzz_check::require(out.size() == in.size(), "length changed");
    for (std::size_t i = 0; i < in.size(); ++i)
        fuzz_check::require(out[i] == in[i] || out[i] == ' ', "a byte became something other than a space");
    if (json_scan::parse(in)) fuzz_check::require(out == in, "strict JSON was changed");
    return 0;
}
