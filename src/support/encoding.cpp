/*
 * Converts bytes to and from text: Base64 in two alphabets, SHA digests, lowercase hex and random
 * UUIDs. Both Base64 encoders share one routine, while the two decoders differ in strictness: one
 * takes either alphabet and loose padding, the other accepts a single spelling for each byte
 * string. Digests come out as raw bytes, which a caller can pass to the hex or Base64 functions. A
 * UUID is random bytes with its fixed bits set, put through the same hex function.
 */
#include "support/encoding.hpp"

#include <glib.h>

#include <array>
#include <cstdint>

#include "support/entropy.hpp"

namespace base64 {
namespace {

constexpr char STANDARD[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char URL_SAFE[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Appends to `out`, keeping what is there. Three bytes become four symbols; the room is reserved
// for the padded size and trimmed at the end. The single byte 0x41 reserves 4, writes "QQ", and
// stays at 2 without padding or becomes "QQ==" with it.
void encode_into(std::string& out, std::string_view bytes, const char* alphabet, bool pad) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    size_t start = out.size();
    out.resize(start + (n + 2) / 3 * 4);
    char* dst = out.data() + start;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        *dst++ = alphabet[v >> 18];
        *dst++ = alphabet[(v >> 12) & 63];
        *dst++ = alphabet[(v >> 6) & 63];
        *dst++ = alphabet[v & 63];
    }
    // One leftover byte needs two symbols and two need three, with the missing low bits taken as
    // zero.
    if (size_t rest = n - i) {
        uint32_t v = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
        *dst++ = alphabet[v >> 18];
        *dst++ = alphabet[(v >> 12) & 63];
        if (rest == 2) *dst++ = alphabet[(v >> 6) & 63];
        if (pad) {
            if (rest == 1) *dst++ = '=';
            *dst++ = '=';
        }
    }
    out.resize(static_cast<size_t>(dst - out.data()));
}

// Built at compile time. The alphabets differ only at 62 and 63, so both spellings share one
// table; -1 marks a byte outside both.
constexpr std::array<int8_t, 256> decode_table() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) {
        t[static_cast<unsigned char>(STANDARD[i])] = static_cast<int8_t>(i);
        t[static_cast<unsigned char>(URL_SAFE[i])] = static_cast<int8_t>(i);
    }
    return t;
}
constexpr auto DECODE = decode_table();

}  // namespace

void append(std::string& out, std::string_view bytes) { encode_into(out, bytes, STANDARD, true); }

std::string encode(std::string_view bytes) {
    std::string out;
    append(out, bytes);
    return out;
}

std::string encode_url(std::string_view bytes) {
    std::string out;
    encode_into(out, bytes, URL_SAFE, false);
    return out;
}

// The lenient reader: any number of trailing "=" is dropped, the alphabets may mix, and unused low
// bits are ignored, so "QR" gives the same "A" as "QQ".
Result<std::string> decode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // A lone last symbol carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return fail("Invalid Base64 length");
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int8_t v = DECODE[static_cast<unsigned char>(c)];
        if (v < 0) return fail("Invalid Base64 character");
        // Older bits shift out of the top harmlessly, since at most 12 are pending at a time.
        // After "QQ", 12 bits are held: the upper 8 form 0x41 and 4 remain.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    return out;
}

// Takes the standard alphabet only, with exact padding. The checks run in a fixed order (symbols,
// length, padding, leftover bits), which decides the error reported for text wrong in several
// ways.
Result<std::string> decode_strict(std::string_view text) {
    auto value = [](unsigned char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::size_t data = text.size();
    while (data > 0 && text[data - 1] == '=') --data;
    // Only trailing "=" was set aside, so one in the middle is refused here: "Q=Q=" reports symbol
    // 61, the byte's value, at offset 1.
    for (std::size_t i = 0; i < data; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (value(c) < 0) return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
    }
    if (data % 4 == 1) return fail("Invalid input length: " + std::to_string(data));
    const std::size_t padding = text.size() - data;
    // Two data symbols in the last group need "==", three need "=", and a full group needs none;
    // "QQ=" fails because its 3 characters are no multiple of 4.
    if ((data + padding) % 4 != 0 || padding > 2 || (data % 4 == 0 && padding != 0)) return fail("Invalid padding");
    std::string out;
    out.reserve(data * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data; ++i) {
        acc = (acc << 6) | uint32_t(value(static_cast<unsigned char>(text[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    // Bits left over below the last whole byte must be zero, or two texts would decode alike.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[data - 1])) + ", offset " +
                    std::to_string(data - 1) + ".");
    return out;
}

}  // namespace base64

namespace digest {
namespace {

// Returns raw bytes, 32 for SHA-256 and 48 for SHA-384. `len` goes in as the room available and
// comes back as the bytes written.
std::string digest_of(GChecksumType type, std::string_view bytes) {
    GChecksum* sum = g_checksum_new(type);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    std::string out(static_cast<size_t>(g_checksum_type_get_length(type)), '\0');
    gsize len = out.size();
    g_checksum_get_digest(sum, reinterpret_cast<guint8*>(out.data()), &len);
    g_checksum_free(sum);
    out.resize(len);
    return out;
}

}  // namespace

std::string sha256(std::string_view bytes) { return digest_of(G_CHECKSUM_SHA256, bytes); }
std::string sha384(std::string_view bytes) { return digest_of(G_CHECKSUM_SHA384, bytes); }

std::string hex(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, so that a byte from 0x80 up cannot become a negative index: 0xaf gives 10 and 15,
    // "af".
    for (unsigned char c : bytes) {
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 15]);
    }
    return out;
}

}  // namespace digest

namespace uuid {

std::string v4() {
    std::array<std::byte, 16> bytes;
    entropy::fill(bytes);
    bytes[6] = (bytes[6] & std::byte{0x0f}) | std::byte{0x40};  // version 4
    bytes[8] = (bytes[8] & std::byte{0x3f}) | std::byte{0x80};  // variant 10xx (RFC 4122)
    std::string hex = digest::hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Positions count the dashes already inserted, so they must go in ascending order; 32 digits
    // become 36 characters grouped 8-4-4-4-12.
    for (size_t dash : {8u, 13u, 18u, 23u}) hex.insert(dash, 1, '-');
    return hex;
}

// Copied first because GLib needs a terminating zero, which a view need not have.
bool is_valid(std::string_view text) { return g_uuid_string_is_valid(std::string(text).c_str()); }

}  // namespace uuid
