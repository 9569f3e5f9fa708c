/*
 * Cuts a text into chunks, saves each as a credential of its own and joins them again on reading.
 * The manifest under the plain id decides what exists: get reads just the chunks it counts, so a
 * leftover chunk beyond that count is never seen. For this reason put writes the manifest after
 * the chunks, and remove deletes it before them. Nothing is cached here, so each call goes to the
 * credential store.
 */
#include "plugins/sign_in/vault.hpp"

#include <vector>

#include "support/credentials.hpp"

namespace plugins::vault {
namespace {

constexpr std::string_view CANNOT_ACCESS = "Could not access the system credential store.";
constexpr std::string_view CANNOT_SAVE = "Could not save the sign-in in the system credential store: ";
// Refused rather than stored: reading takes no more than MAX_CHUNKS chunks back.
constexpr std::string_view TOO_LARGE =
    "Could not save the sign-in in the system credential store: the sign-in is too large.";

std::string chunk_account(std::string_view id, std::size_t i) { return std::string(id) + "#" + std::to_string(i); }

// Cuts after every CHUNK_CHARACTERS scalar values (UTF-8 lead bytes), never inside one.
std::vector<std::string_view> chunks_of(std::string_view text) {
    // 2,500 ASCII characters give views of 1,000, 1,000 and 500. The views point into `text`,
    // which must outlive them.
    std::vector<std::string_view> chunks;
    std::size_t start = 0, characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) are not counted, so a cut falls right before a lead byte;
        // a full chunk of three-byte characters is 3,000 bytes long.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters == CHUNK_CHARACTERS) {
            chunks.push_back(text.substr(start, i - start));
            start = i;
            characters = 0;
        }
        ++characters;
    }
    // An empty text yields no chunk; put then stores "parts:0" and get answers an empty text
    // rather than none.
    if (start < text.size()) chunks.push_back(text.substr(start));
    return chunks;
}

}  // namespace

namespace store {

Result<std::optional<std::string>> get(const std::string& account) {
    auto entry = credentials::Entry::open(SERVICE, account);
    if (!entry) return fail(std::string(CANNOT_ACCESS));
    auto value = entry->get();
    if (!value) return fail("The system credential store is unavailable: " + value.error());
    return *value;
}

Result<void> put(const std::string& account, std::string_view value) {
    auto entry = credentials::Entry::open(SERVICE, account);
    if (!entry) return fail(std::string(CANNOT_ACCESS));
    if (auto set = entry->set(value); !set) return fail(std::string(CANNOT_SAVE) + set.error());
    return {};
}

void remove(const std::string& account) {
    if (auto entry = credentials::Entry::open(SERVICE, account)) (void)entry->remove();
}

}  // namespace store

std::optional<std::size_t> parse_manifest(std::string_view text) {
    if (!text.starts_with("parts:")) return std::nullopt;
    text.remove_prefix(6);
    if (text.starts_with('+')) text.remove_prefix(1);
    // At most three digits, so the sum cannot overflow. Leading zeros fit within that: "064" gives
    // 64, while "0064" and a bare "parts:" give none.
    if (text.empty() || text.size() > 3) return std::nullopt;
    std::size_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    if (n > MAX_CHUNKS) return std::nullopt;
    return n;
}

Result<std::optional<std::size_t>> count(std::string_view id) {
    auto manifest = TRY(store::get(std::string(id)));
    if (!manifest) return std::optional<std::size_t>();
    return parse_manifest(*manifest);
}

Result<std::optional<std::string>> get(std::string_view id) {
    const auto n = TRY(count(id));
    if (!n) return std::optional<std::string>();
    std::string text;
    for (std::size_t i = 0; i < *n; ++i) {
        auto chunk = TRY(store::get(chunk_account(id, i)));
        // One listed chunk missing makes the whole text count as absent, because the rest would be
        // a damaged sign-in.
        if (!chunk) return std::optional<std::string>();
        text += *chunk;
    }
    return std::optional(std::move(text));
}

Result<void> put(std::string_view id, std::string_view text) {
    const auto chunks = chunks_of(text);
    // Tested before the first write, so a refused text leaves the stored one untouched.
    if (chunks.size() > MAX_CHUNKS) return fail(std::string(TOO_LARGE));
    const auto old_count = count(id);
    const std::size_t known = old_count && *old_count ? **old_count : 0;
    // The old chunks this write overwrites, to put back if a later chunk cannot be written.
    std::vector<std::optional<std::string>> old;
    for (std::size_t i = 0; i < std::min(known, chunks.size()); ++i) {
        auto chunk = store::get(chunk_account(id, i));
        old.push_back(chunk ? *chunk : std::nullopt);
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (auto written = store::put(chunk_account(id, i), chunks[i]); !written) {
            // Chunks 0 to i-1 hold new text by now. With two saved old chunks and a failure at i =
            // 3, chunks 0 and 1 are restored and chunk 2 is removed.
            for (std::size_t j = 0; j < i; ++j) {
                if (j < old.size() && old[j])
                    (void)store::put(chunk_account(id, j), *old[j]);
                else
                    store::remove(chunk_account(id, j));
            }
            return written;
        }
    }
    // The new count takes effect here. The surplus goes afterwards, so the old manifest never
    // lists a chunk that this call has deleted.
    TRY(store::put(std::string(id), "parts:" + std::to_string(chunks.size())));
    for (std::size_t i = chunks.size(); i < known; ++i) store::remove(chunk_account(id, i));
    return {};
}

void remove(std::string_view id) {
    const auto n = count(id);
    // An unreadable manifest could have listed any number: every possible chunk goes.
    const std::size_t chunks = n ? n->value_or(0) : MAX_CHUNKS;
    // With the manifest gone first, a stop halfway leaves unlisted chunks, which get ignores.
    store::remove(std::string(id));
    for (std::size_t i = 0; i < chunks; ++i) store::remove(chunk_account(id, i));
}

}  // namespace plugins::vault
