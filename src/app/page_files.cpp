/*
 * Serves the page's files out of one packed blob held in memory. Loading checks the whole table
 * and records where each file lies; reading looks a path up and decompresses that file into a
 * fresh buffer, so nothing is cached. Both share the table and a view of the blob's data, which
 * reads use without a lock.
 */
#include "app/page_files.hpp"

#include <brotli/decode.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

namespace page_files {
namespace {

struct Entry {
    // Counted from the start of the file data, not of the blob: with a 50-byte table, offset 0 is
    // blob byte 54.
    std::size_t offset = 0;
    std::size_t size = 0;
    std::size_t raw_size = 0;
    std::string mime;
};

// Written once by load_index() before any reader runs, then only read.
std::map<std::string, Entry, std::less<>>& index() {
    static std::map<std::string, Entry, std::less<>> table;
    return table;
}
std::string_view g_data;
constexpr std::size_t MAX_FILE = std::size_t(1) << 28;

}  // namespace

Result<void> load_index(std::string_view blob) {
    index().clear();
    if (blob.size() < 4) return fail("the page files are missing from the program");
    std::uint32_t index_size = 0;
    std::memcpy(&index_size, blob.data(), 4);  // little-endian, written by the packer
    // Widened before adding, since a table size near the 32-bit maximum would wrap to a small
    // number and pass.
    if (blob.size() < 4 + std::size_t(index_size)) return fail("the page files' table is cut short");
    // With exceptions off, bad JSON yields a discarded value, which the object test below turns
    // into a failure.
    auto table = nlohmann::json::parse(blob.substr(4, index_size), nullptr, false);
    if (!table.is_object()) return fail("the page files' table cannot be read");
    g_data = blob.substr(4 + index_size);
    for (const auto& [path, row] : table.items()) {
        if (!row.is_array() || row.size() != 4 || !row[0].is_number_unsigned() || !row[1].is_number_unsigned() ||
            !row[2].is_number_unsigned() || !row[3].is_string())
            return fail("the page files' table has a bad entry for " + path);
        Entry e{row[0].get<std::size_t>(), row[1].get<std::size_t>(), row[2].get<std::size_t>(),
                row[3].get<std::string>()};
        // Subtracting after the offset test cannot wrap: with 100 bytes of data, offset 90 and
        // size 20, 20 > 10 is refused.
        if (e.offset > g_data.size() || e.size > g_data.size() - e.offset || e.raw_size > MAX_FILE)
            return fail("the page file " + path + " lies outside the blob");
        index().emplace(path, std::move(e));
    }
    if (!index().contains("/index.html")) return fail("the page has no index.html");
    return {};
}

std::optional<File> read(std::string_view path) {
    auto it = index().find(path);
    if (it == index().end()) return std::nullopt;
    const Entry& e = it->second;
    File file{std::string(e.raw_size, '\0'), e.mime};
    // Buffer capacity going in, bytes written coming out.
    std::size_t decoded = e.raw_size;
    auto status = BrotliDecoderDecompress(e.size, reinterpret_cast<const std::uint8_t*>(g_data.data() + e.offset),
                                          &decoded, reinterpret_cast<std::uint8_t*>(file.bytes.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != e.raw_size) return std::nullopt;
    return file;
}

}  // namespace page_files
