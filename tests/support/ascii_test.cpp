#include "support/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace support_ascii_test {

namespace {

std::uint64_t word_of(const std::string& bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data(), 8);
    return word;
}

}  // namespace

// The word tests against a byte-by-byte answer, with the byte at every position and beside the
// values a borrow could turn into a false match.
TEST(Ascii, WordTestsAnswerAsEachByteWould) {
    const unsigned char probes[] = {0x00, 0x01, 0x1F, 0x20, 0x21, 0x22, 0x5C, 0x7F, 0x80, 0xC1, 0xC2, 0xC3, 0xFF};
    for (unsigned char fill : {'a', '\x01', '\xff'})
        for (unsigned char probe : probes)
            for (int at = 0; at < 8; ++at) {
                std::string bytes(8, static_cast<char>(fill));
                bytes[at] = static_cast<char>(probe);
                const auto word = word_of(bytes);
                for (unsigned char n : {0x01, 0x20, 0x80}) {
                    bool below = false;
                    for (char c : bytes) below = below || static_cast<unsigned char>(c) < n;
                    EXPECT_EQ(ascii::any_below(word, n), below) << int(fill) << " " << int(probe) << " " << at;
                }
                for (unsigned char byte : {0x00, 0x22, 0x5C, 0x7F, 0xC2}) {
                    const bool equal = bytes.find(static_cast<char>(byte)) != std::string::npos;
                    EXPECT_EQ(ascii::any_equal(word, byte), equal) << int(fill) << " " << int(probe) << " " << at;
                }
            }
}

TEST(Ascii, SkipCleanStopsAtTheFlaggedBlockOrTheTail) {
    const auto quote = [](std::uint64_t w) { return ascii::any_equal(w, '"'); };
    const std::string text = std::string(20, 'x') + '"' + std::string(10, 'y');
    EXPECT_EQ(ascii::skip_clean(text, 0, quote), 16u);   // the block holding byte 20
    EXPECT_EQ(ascii::skip_clean(text, 21, quote), 29u);  // no quote after it: the last two bytes
    EXPECT_EQ(ascii::skip_clean("short", 0, quote), 0u);
}

}  // namespace support_ascii_test
