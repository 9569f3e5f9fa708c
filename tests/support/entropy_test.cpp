/*
 * Swaps the random source behind the entropy reader for functions that count calls and can
 * interrupt, shorten or fix what they return. The UUID and temporary-name helpers are then run on
 * top, so their output and the number of reads show how they use that source. The controls are
 * file-level variables because the source is a plain function pointer; the fixture resets them
 * before a test and restores the previous source after it.
 */
#include "support/entropy.hpp"

#include <gtest/gtest.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <set>

#include "support/encoding.hpp"
#include "support/fs.hpp"
#include "support/panic.hpp"

namespace support_entropy_test {

namespace {

int s_calls = 0;
int s_interrupts = 0;  // calls to fail with EINTR before reading
size_t s_chunk = 0;    // largest read handed out; 0: no limit
unsigned char s_fill = 0;
bool s_constant = false;  // fill with s_fill in place of the kernel's bytes

ssize_t counting_source(void* buffer, size_t length, unsigned flags) {
    ++s_calls;
    if (s_interrupts > 0) {
        --s_interrupts;
        errno = EINTR;
        return -1;
    }
    // A cap below the requested length produces a short read, which makes the caller come back for
    // the rest.
    if (s_chunk) length = std::min(length, s_chunk);
    if (s_constant) {
        std::memset(buffer, s_fill, length);
        return static_cast<ssize_t>(length);
    }
    return ::getrandom(buffer, length, flags);
}

ssize_t broken_source(void*, size_t, unsigned) {
    ++s_calls;
    errno = ENOSYS;
    return -1;
}

// Every test starts with a fresh counting source and puts the kernel's back.
class Entropy : public testing::Test {
protected:
    void SetUp() override {
        s_calls = s_interrupts = 0;
        s_chunk = 0;
        s_constant = false;
        // set_source hands back the source it replaces, and keeping that one lets TearDown undo a
        // second swap made inside a test as well.
        m_previous = entropy::set_source(&counting_source);
    }
    void TearDown() override { entropy::set_source(m_previous); }

private:
    entropy::Source m_previous = nullptr;
};

}  // namespace

TEST_F(Entropy, ThousandUuidsAreVersionFourVariantTenLowerHexAndDistinct) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = uuid::v4();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        ASSERT_TRUE(uuid::is_valid(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_EQ(s_calls, 1000) << "one kernel read per identifier";
}

TEST_F(Entropy, VersionAndVariantBitsOverrideWhateverTheSourceGives) {
    struct Row {
        unsigned char fill;
        const char* id;
    } rows[] = {{0x00, "00000000-0000-4000-8000-000000000000"},
                {0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
                {0x5a, "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a"}};
    s_constant = true;
    // Only the top four bits of byte 6 and the top two of byte 8 are forced: with 0x5a they become
    // 0x4a and 0x9a, and the other bytes pass through.
    for (const auto& row : rows) {
        s_fill = row.fill;
        EXPECT_EQ(uuid::v4(), row.id);
    }
}

TEST_F(Entropy, ReadsTheKernelSourceThroughShortReadsAndInterruptions) {
    EXPECT_EQ(entropy::bytes(32).size(), 32u);
    EXPECT_EQ(s_calls, 1);

    s_calls = 0;
    s_interrupts = 2;
    s_chunk = 5;
    s_constant = true;
    s_fill = 0xab;
    EXPECT_EQ(entropy::bytes(16), std::string(16, '\xab'));
    EXPECT_EQ(s_calls, 2 + 4) << "two interruptions, then 5+5+5+1 bytes";

    s_calls = 0;
    s_chunk = 0;
    // The interruptions are used up by now but the 0xab fill is still on, so four bytes give the
    // eight hex digits.
    EXPECT_EQ(files::random_suffix(), "abababab");
    EXPECT_EQ(s_calls, 1) << "temporary names come from the same source";
    EXPECT_EQ(entropy::bytes(0), "");
}

TEST_F(Entropy, AFailingSourcePanicsInsteadOfFallingBack) {
    entropy::set_source(&broken_source);
    try {
        (void)uuid::v4();
        FAIL() << "an identifier was made without random bytes";
    } catch (const PanicException& panic) {
        EXPECT_STREQ(panic.what(), "Cannot read random bytes from the kernel: Function not implemented");
    }
    EXPECT_EQ(s_calls, 1) << "no retry on a real error";
}

}  // namespace support_entropy_test
