/*
 * Checks the base64, digest and UUID helpers against fixed text. The lenient decoder must take
 * both alphabets, padded or not, while the strict one must refuse the same liberties with an exact
 * message. Digests are compared with known values for "abc", and UUIDs by their form, since their
 * content is random.
 */
#include "support/encoding.hpp"

#include <gtest/gtest.h>

namespace support_encoding_test {

TEST(Encoding, Base64RoundTripsTheRfcVectors) {
    struct Row {
        const char* plain;
        const char* standard;
        const char* url;
    } rows[] = {{"", "", ""},
                {"f", "Zg==", "Zg"},
                {"fo", "Zm8=", "Zm8"},
                {"foo", "Zm9v", "Zm9v"},
                {"foob", "Zm9vYg==", "Zm9vYg"},
                {"fooba", "Zm9vYmE=", "Zm9vYmE"},
                {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                {"\xfb\xff", "+/8=", "-_8"}};
    // The last row reaches the two symbols where the alphabets differ: 0xFB 0xFF splits into 62,
    // 63 and 60, giving "+/8" or "-_8".
    for (const auto& row : rows) {
        EXPECT_EQ(base64::encode(row.plain), row.standard);
        EXPECT_EQ(base64::encode_url(row.plain), row.url);
        EXPECT_EQ(base64::decode(row.standard).value(), row.plain);
        EXPECT_EQ(base64::decode(row.url).value(), row.plain);
    }
    EXPECT_FALSE(base64::decode("Zm9v!").has_value());
    // A lone symbol carries six bits, too few for a byte.
    EXPECT_FALSE(base64::decode("Z").has_value());
    std::string out = "x";
    base64::append(out, "foo");
    EXPECT_EQ(out, "xZm9v");
}

TEST(Encoding, DigestsAndUuids) {
    EXPECT_EQ(digest::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest::hex(digest::sha384("abc")).substr(0, 16), "cb00753f45a35e8b");
    auto id = uuid::v4();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_TRUE(uuid::is_valid(id));
    EXPECT_NE(id, uuid::v4());
    EXPECT_FALSE(uuid::is_valid("not-a-uuid"));
}

TEST(Encoding, StrictBase64RefusesWhatTheLenientDecoderTakes) {
    struct Row {
        const char* text;
        const char* decoded;  // null: refused with `error`
        const char* error;
    } rows[] = {
        {"Zm9vYg==", "foob", nullptr},
        {"Zm9vYmFy", "foobar", nullptr},
        {"", "", nullptr},
        {"Zm9vYg", nullptr, "Invalid padding"},
        {"Zm9vYg=", nullptr, "Invalid padding"},
        {"Zm9v====", nullptr, "Invalid padding"},
        {"Zm9-Yg==", nullptr, "Invalid symbol 45, offset 3."},
        {"Zm 9v", nullptr, "Invalid symbol 32, offset 2."},
        {"Zm9vY===", nullptr, "Invalid input length: 5"},
        {"Zm9vYh==", nullptr, "Invalid last symbol 104, offset 5."},
    };
    for (const auto& row : rows) {
        // The last row fails on its spare bits: 'h' is 33, binary 100001, and only its top two
        // bits belong to the byte 'b', leaving 0001 where 'g' (100000) leaves zeros.
        auto got = base64::decode_strict(row.text);
        if (row.decoded) {
            ASSERT_TRUE(got.has_value()) << row.text << ": " << got.error();
            EXPECT_EQ(*got, row.decoded);
        } else {
            ASSERT_FALSE(got.has_value()) << row.text;
            EXPECT_EQ(got.error(), row.error) << row.text;
        }
    }
}

}  // namespace support_encoding_test
