/*
 * Checks siphash13 and the streaming SipHasher13 against fixed 64-bit results. The inputs are
 * counting byte strings whose lengths fall on both sides of the 8-byte block size, a message split
 * over several writes, and a mix of text, single bytes and little-endian integers that must hash
 * like the same bytes given as one raw string.
 */
#include "utils/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace reelkit {
namespace {

// Reference values from an independent SipHash-1-3 (zero keys) implementation.
std::string counting_bytes(std::size_t n) {
    std::string bytes;
    // Byte i holds the value i, so each length gives one fixed input with no file or literal to
    // keep in step.
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

// Length 0 covers the empty input, 7/8 and 15/16 straddle the first and second block boundaries,
// and 64 spans several whole blocks.
TEST(SipHash13, MatchesReferenceValuesAroundBlockBoundaries) {
    struct Case {
        std::size_t length;  // bytes 0, 1, 2, ... length-1
        std::uint64_t expected;
    } cases[] = {
        {0, 0xd1fba762150c532cULL},  {1, 0x68a914128e01e473ULL},  {7, 0x2f098ab0c751325aULL},
        {8, 0xead411e67ebe2eeaULL},  {15, 0xf30eb725bb91c9eaULL}, {16, 0x8972188433a5c5b7ULL},
        {64, 0x75e05fd5bbc870c6ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(siphash13(counting_bytes(c.length)), c.expected) << "length " << c.length;
    }
}

TEST(SipHash13, DependsOnlyOnTheConcatenatedBytes) {
    SipHasher13 pieces;
    pieces.write("abc");
    pieces.write("defghij");
    pieces.write("k");
    EXPECT_EQ(pieces.finish(), 0x14215fc65e2c3bd4ULL);
    // The same eleven bytes in one call must match, so write has to carry partial blocks over from
    // one call to the next.
    EXPECT_EQ(siphash13("abcdefghijk"), 0x14215fc65e2c3bd4ULL);
}

TEST(SipHash13, IntegersAreWrittenLittleEndian) {
    // The preview key's byte layout: text + 0xFF, two u64, text + 0xFF, flag, two texts.
    SipHasher13 typed;
    typed.write("/home/user/Videos/clip.MTS");
    typed.write_u8(0xff);
    typed.write_u64_le(1234567);
    typed.write_u64_le(1700000000);
    typed.write("h264");
    typed.write_u8(0xff);
    typed.write_u8(1);
    typed.write("32\xff");
    typed.write("ultrafast\xff");
    EXPECT_EQ(typed.finish(), 0xddeae0a869dd0090ULL);

    std::string raw = "/home/user/Videos/clip.MTS\xff";
    // 1234567 is 0x12D687, so its bytes run 87 D6 12 followed by five zero bytes; the explicit
    // length keeps the embedded zeros.
    raw += std::string("\x87\xd6\x12\0\0\0\0\0", 8);    // 1234567
    raw += std::string("\x00\xf1\x53\x65\0\0\0\0", 8);  // 1700000000
    // The 0xFF and 0x01 after h264 stand for the two write_u8 calls that follow that text above.
    raw += std::string("h264\xff\x01", 6) + "32\xff" + "ultrafast\xff";
    EXPECT_EQ(siphash13(raw), 0xddeae0a869dd0090ULL);
}

}  // namespace
}  // namespace reelkit
