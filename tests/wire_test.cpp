/*
 * Checks that integers and floats come back unchanged from the wire encoders, and that a request's
 * size follows from its type byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "protocol/wire.h"

namespace skirmish {

TEST(Wire, SignedSixteenBitsAreLittleEndian) {
    // -5 is 0xFFFB, so 0xFB comes first; the two extremes exercise the sign bit.
    const struct {
        int16_t value;
        uint8_t lo, hi;
    } cases[] = {{-5, 0xFB, 0xFF}, {0, 0, 0}, {100, 0x64, 0}, {32767, 0xFF, 0x7F}, {-32768, 0x00, 0x80}};
    for (const auto& c : cases) {
        uint8_t bytes[2];
        writeI16(bytes, c.value);
        EXPECT_EQ(bytes[0], c.lo) << c.value;
        EXPECT_EQ(bytes[1], c.hi) << c.value;
        EXPECT_EQ(readI16(bytes), c.value);
    }
}

TEST(Wire, FloatsAreCarriedBitForBit) {
    // Both zeros, a denormal and two NaNs are included. Bits are compared because a NaN never
    // equals itself and -0 equals 0.
    for (uint32_t bits : {0x00000000u, 0x80000000u, 0x3F800000u, 0x00000001u, 0x7F7FFFFFu, 0x7FC00123u, 0xFF800001u}) {
        float value;
        std::memcpy(&value, &bits, sizeof value);
        uint8_t bytes[4];
        writeF32(bytes, value);
        EXPECT_EQ(bytes[0], bits & 0xFF);
        EXPECT_EQ(bytes[3], bits >> 24);
        const float back = readF32(bytes);
        uint32_t backBits;
        std::memcpy(&backBits, &back, sizeof backBits);
        EXPECT_EQ(backBits, bits);
    }
}

TEST(Wire, RequestSizeByTypeByte) {
    const struct {
        uint8_t type;
        int size;
    } cases[] = {{0x01, 14}, {0x7F, 14}, {0x80, 1}, {0xD6, 2}, {0xE0, 1}, {0xF8, 3}, {0xFE, 4}, {0xFF, 14},
                 {0x00, 0},  {0x81, 0},  {0xC0, 0}, {0xFD, 0}, {0xD5, 0}, {0xE1, 0}};
    // 0xFF arrives as -1 after the cast, yet expects 14 like 0x01.
    for (const auto& c : cases) EXPECT_EQ(requestSize(static_cast<int8_t>(c.type)), c.size) << int(c.type);
}

}  // namespace skirmish
