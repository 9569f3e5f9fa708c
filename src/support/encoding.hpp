#pragma once
// Base64 (standard and URL-safe), SHA-256/SHA-384 digests and UUID v4.

#include <string>
#include <string_view>

#include "support/result.hpp"

namespace base64 {
// Standard alphabet, padded. Appends to `out`: terminal output is encoded chunk by chunk into one buffer.
void append(std::string& out, std::string_view bytes);
std::string encode(std::string_view bytes);
// URL-safe alphabet ("-", "_"), without padding.
std::string encode_url(std::string_view bytes);
// Either alphabet; padding optional; whitespace is not accepted.
Result<std::string> decode(std::string_view text);
// Standard alphabet with canonical "=" padding and zero trailing bits; fails with "Invalid symbol {}, offset
// {}.", "Invalid input length: {}", "Invalid last symbol {}, offset {}." or "Invalid padding".
Result<std::string> decode_strict(std::string_view text);
}  // namespace base64

namespace digest {
std::string sha256(std::string_view bytes);  // 32 raw bytes
std::string sha384(std::string_view bytes);  // 48 raw bytes
std::string hex(std::string_view bytes);     // lower case
inline std::string sha256_hex(std::string_view bytes) { return hex(sha256(bytes)); }
}  // namespace digest

namespace uuid {
std::string v4();  // "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case
bool is_valid(std::string_view text);
}  // namespace uuid
