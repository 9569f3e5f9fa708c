#pragma once
// One text per plugin in the system credential store (service "com.quillmark.plugins"), kept as
// chunks of at most 1,000 characters under "{id}#{i}" listed by a manifest "parts:{n}" under the
// plugin id itself; at most 64 chunks are read back, so a longer text is refused when written.
//
// A write replaces the whole text: the chunks, then the manifest, then the surplus of a longer old
// text. When a chunk write fails, the old chunks (read first) are written back, so the manifest
// never lists chunks of two different texts.

#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace plugins::vault {

inline constexpr std::string_view SERVICE = "com.quillmark.plugins";
inline constexpr std::size_t CHUNK_CHARACTERS = 1000;
inline constexpr std::size_t MAX_CHUNKS = 64;

// The stored text, none when nothing (or nothing whole) is stored, or the store's sentence.
Result<std::optional<std::string>> get(std::string_view id);
Result<void> put(std::string_view id, std::string_view text);
// Removes the text; never fails (every failure is ignored).
void remove(std::string_view id);
// The manifest's chunk count, none for a missing or invalid manifest, or the store's sentence.
Result<std::optional<std::size_t>> count(std::string_view id);

// The manifest's number: "parts:" and a decimal of at most 64 ("+" accepted), else none.
std::optional<std::size_t> parse_manifest(std::string_view text);

namespace store {
Result<std::optional<std::string>> get(const std::string& account);
Result<void> put(const std::string& account, std::string_view value);
void remove(const std::string& account);
}  // namespace store

}  // namespace plugins::vault
