// add_plugin only inserts and remove_plugin only deletes, and what they accept reads as the expected
// list. The first byte chooses the operation.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"

// Runs one list edit on the "plugin" key and checks it twice: first as text, that the output is
// the input with text only inserted or only deleted, then as a parsed document against an
// expectation built by hand. An edit that fails or leaves the text unchanged ends the run, so the
// checks see only real changes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool add = data[0] & 1;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    constexpr std::string_view ENTRY = "./quillmark-session.js";
    auto out = add ? integration_config::add_plugin(in, "plugin", ENTRY)
                   : integration_config::remove_plugin(in, "plugin", ENTRY);
    if (!out || *out == in) return 0;
    auto before = fuzz_check::jsonc(in);
    auto after = fuzz_check::jsonc(*out);
    auto expected = before;
    if (add) {
        fuzz_check::require(fuzz_check::one_insertion(in, *out), "an add did more than insert");
        auto& list = expected["plugin"];
        // A null list counts as empty, so an add is expected to yield a one-entry array.
        if (list.is_null()) list = json::Value::array();
        list.insert(list.begin(), std::string(ENTRY));
    } else {
        fuzz_check::require(fuzz_check::subsequence(*out, in), "a removal did more than delete");
        // Each equal entry goes, so duplicates vanish together while the rest keep their order.
        auto kept = json::Value::array();
        for (const auto& item : expected["plugin"])
            if (item != json::Value(std::string(ENTRY))) kept.push_back(item);
        expected["plugin"] = kept;
    }
    fuzz_check::require(after == expected, "the result is not the expected document");
    return 0;
}
