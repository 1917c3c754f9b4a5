/*
 * Checks the MD5 function against known digests and the replaceable source of random numbers.
 */
#include "platform/Digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace {

std::string hex(const std::array<std::uint8_t, 16>& d) {
    std::string out;
    char buffer[3];
    // Two digits and the terminating zero fill the three-byte buffer. The 02 keeps a leading zero,
    // so the byte 0x0c becomes "0c" and the text always has 32 characters.
    for (auto b : d) {
        std::snprintf(buffer, sizeof buffer, "%02x", b);
        out += buffer;
    }
    return out;
}

TEST(DigestTest, Md5OfTheReferenceVectors) {
    // The 80-digit input is longer than MD5's 64-byte block, so it also covers carrying state from
    // one block to the next.
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},  // bytes after a zero count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(hex(vlm::platform::md5(c.input)), c.digest);
    }
}

TEST(DigestTest, RandomSourceCanBeReplacedAndRestored) {
    std::uint32_t next = 7;
    // The lambda refers to the local counter, so it has to be removed before this test returns.
    // Setting an empty function does that and restores the default source.
    vlm::platform::setRandomSource([&] { return next++; });
    EXPECT_EQ(vlm::platform::random32(), 7u);
    EXPECT_EQ(vlm::platform::random32(), 8u);
    vlm::platform::setRandomSource({});
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 64; ++i) seen.insert(vlm::platform::random32());
    EXPECT_GT(seen.size(), 60u);  // the kernel's numbers, not the replaced source
}

}  // namespace
