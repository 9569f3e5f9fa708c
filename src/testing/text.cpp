/*
 * Decodes UTF-8 one character at a time from either end of a view and uses that to strip Unicode
 * white space. The trims ask for the character and its byte length, then shrink the view by that
 * length, so nothing is copied and the result points into the caller's text.
 */
#include "testing/text.hpp"

namespace pty::test_observer {

char32_t first_char(std::string_view text, std::size_t& length) {
    auto b = static_cast<unsigned char>(text[0]);
    if (b < 0x80) {
        length = 1;
        return b;
    }
    length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. E2 80 83 gives 2, then 0x80, then 0x2003, which is white space.
    char32_t c = b & (0x7F >> length);
    for (std::size_t i = 1; i < length && i < text.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return c;
}

char32_t last_char(std::string_view text, std::size_t& length) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = first_char(text.substr(start), length);
    length = text.size() - start;
    return c;
}

bool is_white_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = 0;
        if (!is_white_space(first_char(text, length))) break;
        text.remove_prefix(length);
    }
    return text;
}

std::string_view trim(std::string_view text) {
    text = trim_start(text);
    while (!text.empty()) {
        std::size_t length = 0;
        if (!is_white_space(last_char(text, length))) break;
        text.remove_suffix(length);
    }
    return text;
}

}  // namespace pty::test_observer
