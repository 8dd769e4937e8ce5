// Console lines: exact bytes, numbers formatted as "%f" would.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "protocol/console.h"
#include "protocol/number_format.h"

namespace skirmish {

namespace {

// Builds a float from its raw bits, so the tests can use values that no plain literal spells, such
// as a NaN with its sign bit set. The bytes go through memcpy because reading a uint32_t through a
// float pointer would break the aliasing rules.
float fromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// What writeFixed6 returns marks where the string ends, so the result does not depend on a
// terminating zero in the buffer.
std::string fixed6(float value) {
    char text[FIXED_TEXT_MAX];
    return std::string(text, writeFixed6(text, value));
}

#if defined(__GLIBC__)
// The C library's own "%f", to compare with where its output is the reference.
std::string printfFixed(float value) {
    // The longest finite float needs 48 bytes here: a sign, 39 integer digits, the point, six
    // decimals and the terminator.
    char text[128];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}
#endif

}  // namespace

// Ties go to the even digit, and a literal may hide one: 123456.789f is stored as 123456.7890625,
// half way between two sixth decimals, and so ends in 062, not 063.
TEST(NumberFormat, MatchesPercentFOnEdgeValues) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.0f, "0.000000"},
        {-0.0f, "-0.000000"},
        {fromBits(0x00000001u), "0.000000"},   // smallest denormal
        {fromBits(0x80000001u), "-0.000000"},
        {fromBits(0x007FFFFFu), "0.000000"},   // largest denormal
        {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440.000000"},
        {-std::numeric_limits<float>::max(), "-340282346638528859811704183484516925440.000000"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {fromBits(0x7FC00000u), "nan"},
        {fromBits(0xFFC00000u), "-nan"},
        {fromBits(0x7F800001u), "nan"},         // signalling payload
        {0.0078125f, "0.007812"},               // exactly halfway: to even, down
        {0.0234375f, "0.023438"},               // exactly halfway: to even, up
        {0.0000005f, "0.000000"},               // just below halfway once in binary
        {0.0000015f, "0.000002"},               // just above halfway once in binary
        {-2.5f, "-2.500000"},
        {1.1f, "1.100000"},
        {123456.789f, "123456.789062"},
        {16777216.0f, "16777216.000000"},
        {0.1f, "0.100000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fixed6(c.value), c.text);
#if defined(__GLIBC__)
        // Checks the table itself against the C library, so a wrong expected text cannot pass as
        // the reference.
        EXPECT_EQ(printfFixed(c.value), c.text);
#endif
    }
}

#if defined(__GLIBC__)
TEST(NumberFormat, MatchesPercentFOnRandomBitPatterns) {
    std::mt19937 random(12345);
    for (int i = 0; i < 200000; ++i) {
        // The generator yields 32 bits a call, so infinities, denormals and NaNs with odd payloads
        // can come up beside ordinary numbers. The fixed seed repeats the same values on each run.
        const float value = fromBits(static_cast<uint32_t>(random()));
        ASSERT_EQ(fixed6(value), printfFixed(value)) << "bits " << std::hex << random();
    }
}
#endif

TEST(ConsoleLines, EntryShotAndHitLines) {
    Console console;
    printPlayerEntry(console, 7, 'w', 1.5f, -0.25f, 1e6f);
    // State -1 goes out as the single byte 0xFF, not as the text "-1".
    printPlayerEntry(console, 3, -1, 0, 0, 0);
    printBulletSent(console, -128, 1, 2, 3);
    printBulletLogged(console, 127, -1, -2, -3);
    printHit(console, -32768, 32767);
    EXPECT_EQ(console.text,
              "7,w,1.500000,-0.250000,1000000.000000\n"
              "3,\xFF,0.000000,0.000000,0.000000\n"
              "send>-1,-128,1.000000,2.000000,3.000000\n"
              "bullet>127,-1.000000,-2.000000,-3.000000\n"
              "-32768 -> 32767 \n");
}

// Quiet drops entries, shots and hits, while joins, quits, pings and plain lines stay. "Ping"
// carries no line break, so the next line's text follows it directly.
TEST(ConsoleLines, QuietKeepsOnlyEventLines) {
    Console console;
    console.quiet = true;
    printPlayerEntry(console, 7, 'w', 0, 0, 0);
    printBulletSent(console, 1, 0, 0, 0);
    printBulletLogged(console, 1, 0, 0, 0);
    printHit(console, 100, 90);
    printNewPlayer(console, 4);
    printPlayerQuit(console, 4);
    printPing(console);
    printLine(console, "error");
    EXPECT_EQ(console.text, "New player: 4\nPlayer quit: 4\nPingerror\n");
}

TEST(ConsoleLines, StateByteZeroIsWrittenAsIs) {
    Console console;
    printPlayerEntry(console, 1, 0, 0, 0, 0);
    // The explicit length of 31 keeps the zero byte and what follows it; without it the expected
    // string would end after "1,".
    EXPECT_EQ(console.text, std::string("1,\0,0.000000,0.000000,0.000000\n", 31));
}

// On a terminal a player's state byte must not become an escape sequence; to a
// file or a pipe every byte goes out as it came.
TEST(ConsoleLines, ControlStateBytesAreMaskedOnlyOnATerminal) {
    // The values sit on both sides of each edge of the masked ranges, 0x00 to 0x1F and 0x7F to
    // 0x9F.
    const struct {
        uint8_t state;
        bool control;
    } cases[] = {{0x00, true}, {0x1B, true}, {0x1F, true}, {0x20, false}, {'w', false}, {0x7E, false},
                 {0x7F, true}, {0x80, true}, {0x9B, true}, {0x9F, true}, {0xA0, false}, {0xFF, false}};
    for (const auto& c : cases) {
        for (const bool terminal : {false, true}) {
            Console console;
            console.escapeControlBytes = terminal;
            // From 0x80 up the cast makes the state negative, 0x9B becoming -101, so these cases
            // also cover masking of negative states.
            printPlayerEntry(console, 3, static_cast<int8_t>(c.state), 0, 0, 0);
            const char shown = terminal && c.control ? '?' : static_cast<char>(c.state);
            EXPECT_EQ(console.text, std::string("3,") + shown + ",0.000000,0.000000,0.000000\n")
                << int(c.state) << (terminal ? " on a terminal" : " to a pipe");
        }
    }
}

TEST(ConsoleLines, RejectedLinesAreLimitedPerWindowAndTheRestCounted) {
    Console console;
    console.rejectedPerWindow = 3;
    const Address from = Address::v4(0x7F000001u, 9);
    for (int i = 0; i < 10; ++i) printRejected(console, "report", from, "try %d", i);
    printLine(console, "error");  // the server's own lines are never limited
    // Ends the window by hand, so the test needs no clock. Of ten tries three were printed, which
    // leaves seven to report, and the next window starts with its full allowance.
    endRejectedWindow(console);
    printRejected(console, "quit", from, "again");
    endRejectedWindow(console);  // nothing left out: no count line
    EXPECT_EQ(console.text,
              "Rejected report from 127.0.0.1:9: try 0\n"
              "Rejected report from 127.0.0.1:9: try 1\n"
              "Rejected report from 127.0.0.1:9: try 2\n"
              "error\n"
              "Rejected 7 more requests in the last second\n"
              "Rejected quit from 127.0.0.1:9: again\n");
}

}  // namespace skirmish
