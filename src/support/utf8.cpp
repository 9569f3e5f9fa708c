/*
 * Checks, decodes, encodes and repairs UTF-8, and converts it to and from UTF-16 little-endian
 * bytes. Two private helpers carry the strict rules: one measures a valid sequence, the other how
 * much of a broken one to skip; strict decoding, repair and the stream-tail check build on them.
 * The validity check and the error report repeat the same byte ranges in loops of their own, so a
 * change to what counts as valid must be made in each place. Conversion to UTF-16 repairs its
 * input first and then decodes without checks. Functions that take an index expect it to lie
 * inside the text.
 */
#include "support/utf8.hpp"

namespace utf8 {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t valid_sequence(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    // The second byte carries the tighter limits: E0 and F0 raise its minimum to shut out overlong
    // forms, ED lowers its maximum to shut out surrogates, and F4 lowers it to stay within
    // U+10FFFF. C0, C1 and F5 upwards cannot lead a sequence at all.
    if (b >= 0xC2 && b <= 0xDF)
        len = 2;
    else if (b == 0xE0)
        len = 3, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC)
        len = 3;
    else if (b == 0xED)
        len = 3, hi = 0x9F;
    else if (b >= 0xEE && b <= 0xEF)
        len = 3;
    else if (b == 0xF0)
        len = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3)
        len = 4;
    else if (b == 0xF4)
        len = 4, hi = 0x8F;
    else
        return 0;
    // Has to precede the reads below, which would run past the end on a cut-off sequence.
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return len;
}

// Bytes of the longest prefix of an invalid sequence that could have started a valid one: it is
// replaced by one U+FFFD, as the usual lossy decoders do.
std::size_t invalid_prefix(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
    if (len == 1) return 1;
    unsigned char lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    std::size_t k = 1;
    // Counting stops at the first byte that does not fit, leaving it to be examined afresh: E2 82
    // 41 gives 2 and keeps the 41, while ED A0 gives 1 because A0 is above the limit for ED.
    if (i + k < s.size() && byte(i + k) >= lo && byte(i + k) <= hi) {
        ++k;
        while (k < len && i + k < s.size() && byte(i + k) >= 0x80 && byte(i + k) <= 0xBF) ++k;
    }
    return k;
}

}  // namespace

char32_t decode(std::string_view s, std::size_t i, std::size_t& length) {
    auto lead = static_cast<unsigned char>(s[i]);
    length = valid_sequence(s, i);
    // Covers both ASCII (1) and an invalid sequence (0); the length becomes 1 either way, so a
    // caller's loop always advances.
    if (length <= 1) {
        length = 1;
        return lead;
    }
    // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
    // and 4. E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// The range of the value is not checked: callers must pass a code point up to U+10FFFF that is not
// a surrogate, or the bytes written will not be valid UTF-8.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool valid(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        // ASCII runs 32 and then 8 bytes at a time: most source text is ASCII.
        while (end - p >= 32) {
            std::uint64_t w[4];
            std::memcpy(w, p, 32);
            // One high bit set in any of the 32 bytes ends the wide run; the 8-byte loop then
            // narrows down where it is.
            if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) break;
            p += 32;
        }
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ULL) break;
            p += 8;
        }
        if (p >= end) break;
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // Counts the bytes after the lead, so it is one less than the sequence length.
        std::size_t need;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            need = 1;
        else if (c == 0xE0)
            need = 2, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC)
            need = 2;
        else if (c == 0xED)
            need = 2, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF)
            need = 2;
        else if (c == 0xF0)
            need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            need = 3;
        else if (c == 0xF4)
            need = 3, hi = 0x8F;
        else
            return false;
        // Equality also means a cut-off sequence: E2 82 at the end leaves 2 bytes while 2 must
        // follow the lead.
        if (static_cast<std::size_t>(end - p) <= need) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (std::size_t k = 2; k <= need; ++k)
            if ((p[k] & 0xC0) != 0x80) return false;
        p += need + 1;
    }
    return true;
}

std::size_t cut_off_tail(std::string_view bytes) {
    std::size_t n = bytes.size();
    // An unfinished character has at most three bytes, so looking further back is pointless.
    for (std::size_t i = n > 3 ? n - 3 : 0; i < n; ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        // The prefix must reach exactly to the end. E2 82 gives 2, but ED A0 gives 0, since no
        // further byte could make it valid and waiting for the next chunk would not help.
        if (len != 0 && i + len > n && invalid_prefix(bytes, i) == n - i) return n - i;
    }
    return 0;
}

std::string lossy(std::string_view bytes) {
    // Valid input is copied whole; the loop below runs only when something has to be replaced.
    if (valid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII are the common case: copy them in one go.
        std::size_t start = i;
        while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
        out.append(bytes.substr(start, i - start));
        if (i == bytes.size()) break;
        if (std::size_t len = valid_sequence(bytes, i)) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalid_prefix(bytes, i);
        }
    }
    return out;
}

// A broken sequence yields U+FFFD with length 1, whatever its prefix, so E2 82 at the end is
// reported as two broken characters where lossy() writes one. A real U+FFFD in the text has length
// 3, which tells the two apart.
std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
    auto byte = static_cast<unsigned char>(s[i]);
    std::size_t length = byte < 0x80 ? 1 : byte >> 5 == 0x6 ? 2 : byte >> 4 == 0xE ? 3 : byte >> 3 == 0x1E ? 4 : 0;
    if (length == 0 || i + length > s.size()) return {0xFFFD, 1};
    if (length == 1) return {byte, 1};
    std::uint32_t cp = byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (next & 0x3F);
    }
    return {cp, length};
}

bool white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// The result is a view into the argument's bytes and must not outlive them. Text made up of white
// space alone gives an empty view.
std::string_view trim(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        auto [cp, length] = code_point_at(s, start);
        if (!white_space(cp)) break;
        start += length;
    }
    std::size_t end = s.size();
    while (end > start) {
        std::size_t begin = end - 1;
        while (begin > start && is_continuation(s[begin])) --begin;
        auto [cp, length] = code_point_at(s, begin);
        // The decoded character must end exactly at the current end. With a space followed by a
        // stray 80, the walk back lands on the space, whose length 1 falls short, so both bytes
        // stay.
        if (!white_space(cp) || begin + length != end) break;
        end = begin;
    }
    return s.substr(start, end - start);
}

namespace {

// Writes the low byte first; the unit must fit in 16 bits, so larger code points are split
// beforehand.
void append_unit(std::string& out, char32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

}  // namespace

std::string to_utf16le(std::string_view text) {
    // The loop below reads continuation bytes without bounds or range checks and relies on this
    // repair.
    std::string valid_text = lossy(text);
    std::string out;
    out.reserve(valid_text.size() * 2);
    const auto* p = reinterpret_cast<const unsigned char*>(valid_text.data());
    const auto* end = p + valid_text.size();
    while (p < end) {
        char32_t c = *p;
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        if (extra > 0) c &= 0x3F >> extra;
        for (int k = 1; k <= extra; ++k) c = (c << 6) | (p[k] & 0x3F);
        p += extra + 1;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits (0x3D) give D83D and lower ten (0x200)
            // give DE00.
            c -= 0x10000;
            append_unit(out, 0xD800 | (c >> 10));
            append_unit(out, 0xDC00 | (c & 0x3FF));
        } else {
            append_unit(out, c);
        }
    }
    return out;
}

std::optional<std::string> from_utf16le(std::string_view bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    auto unit = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1])
                                                                                << 8);
    };
    std::string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        // A low surrogate is consumed together with its high one below, so meeting one here means
        // it is unpaired.
        if (c == 0 || (c >= 0xDC00 && c <= 0xDFFF)) return std::nullopt;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 2 >= bytes.size()) return std::nullopt;
            char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Reverses the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
            // step then skips the low unit.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        append(out, c);
    }
    return out;
}

// Stops at the first error. The length reported equals the prefix that lossy() would replace: E2
// 82 41 is an invalid sequence of 2 bytes from index 0.
std::optional<std::string> error_text(std::string_view bytes) {
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    auto invalid = [](std::size_t from, std::size_t len) {
        return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(from);
    };
    auto incomplete = [](std::size_t from) {
        return "incomplete utf-8 byte sequence from index " + std::to_string(from);
    };
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = at(i);
        if (b < 0x80) {
            ++i;
            continue;
        }
        const std::size_t width = b >= 0xC2 && b <= 0xDF   ? 2
                                  : b >= 0xE0 && b <= 0xEF ? 3
                                  : b >= 0xF0 && b <= 0xF4 ? 4
                                                           : 0;
        if (width == 0) return invalid(i, 1);
        if (i + 1 >= n) return incomplete(i);
        const unsigned char lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        // Checked before looking for a missing third byte, so ED A0 at the end counts as invalid,
        // not incomplete.
        if (at(i + 1) < lo || at(i + 1) > hi) return invalid(i, 1);
        for (std::size_t k = 2; k < width; ++k) {
            if (i + k >= n) return incomplete(i);
            if ((at(i + k) & 0xC0) != 0x80) return invalid(i, k);
        }
        i += width;
    }
    return std::nullopt;
}

}  // namespace utf8
