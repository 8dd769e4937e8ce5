#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "platform/address_text.h"
#include "protocol/rate_limit.h"

namespace skirmish {

namespace {

constexpr Timestamp SECOND = 1000;

std::unique_ptr<RateLimiter> limiter(int maxPerSecond) {
    auto made = std::make_unique<RateLimiter>();
    made->maxPerSecond = maxPerSecond;
    made->ticksPerSecond = SECOND;
    return made;
}

Address peer(uint32_t n) { return Address::v4(0x0A000000u + n, static_cast<uint16_t>(1000 + n)); }

}  // namespace

TEST(RateLimit, AtMostNPerSecondPerAddress) {
    auto l = limiter(3);
    const struct {
        Timestamp at;
        uint32_t from;
        bool admitted;
    } steps[] = {
        {0, 1, true},    {10, 1, true},   {20, 1, true},  {30, 1, false},  // the fourth in one second
        {40, 2, true},                                                   // another address has its own count
        {999, 1, false}, {1000, 1, true},                                // a new window
        {1001, 1, true}, {1002, 1, true}, {1003, 1, false},
    };
    for (const auto& s : steps) EXPECT_EQ(admitRequest(*l, peer(s.from), s.at), s.admitted) << "at " << s.at;
}

TEST(RateLimit, AddressesThatDifferInOneFieldCountApart) {
    auto l = limiter(1);
    const std::array<uint8_t, 16> doc{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::array<uint8_t, 16> docTwo = doc;
    docTwo[15] = 2;
    const std::array<uint8_t, 16> sameLowBytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1};
    const Address peers[] = {
        Address::v4(0x0A000001u, 1001),
        Address::v6(sameLowBytes, 1001),  // 10.0.0.1's bytes, as IPv6
        Address::v6(doc, 1001),
        Address::v6(docTwo, 1001),
        Address::v6(doc, 1001, 1),  // another interface
        Address::v6(doc, 1002),
    };
    for (const Address& p : peers) EXPECT_TRUE(admitRequest(*l, p, 0)) << addressText(p);
    for (const Address& p : peers) EXPECT_FALSE(admitRequest(*l, p, 1)) << addressText(p);
    Match match;
    const uint8_t ping = 0xE0;
    EXPECT_FALSE(admitOrReject(*l, match, &ping, 1, peers[4], 2));
    EXPECT_EQ(match.console.text, "Rejected ping from [2001:db8::1%1]:1001: over 1 requests a second from this address\n");
}

TEST(RateLimit, OffByDefault) {
    auto l = limiter(0);
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(admitRequest(*l, peer(1), 5));
}

TEST(RateLimit, ManyAddressesStayBoundedAndAKnownFlooderStaysLimited) {
    auto l = limiter(2);
    EXPECT_TRUE(admitRequest(*l, peer(0), 0));
    EXPECT_TRUE(admitRequest(*l, peer(0), 0));
    // Far more addresses than slots come and go within the same second.
    for (uint32_t n = 1; n < 100000; ++n) admitRequest(*l, peer(n), 1);
    // The table never grows; the first address may have been forgotten, so at
    // most a fresh window: never more than the limit in one window.
    int admitted = 0;
    for (int i = 0; i < 10; ++i) admitted += admitRequest(*l, peer(0), 2);
    EXPECT_LE(admitted, 2);
}

TEST(RateLimit, RefusalPrintsARejectedLineNamingTheRequest) {
    auto l = limiter(1);
    Match match;
    const uint8_t ping = 0xE0;
    EXPECT_TRUE(admitOrReject(*l, match, &ping, 1, peer(1), 0));
    EXPECT_FALSE(admitOrReject(*l, match, &ping, 1, peer(1), 1));
    EXPECT_FALSE(admitOrReject(*l, match, nullptr, 0, peer(1), 2));
    EXPECT_EQ(match.counters.refused(Refusal::OverRate), 2u);
    EXPECT_EQ(match.console.text,
              "Rejected ping from 10.0.0.1:1001: over 1 requests a second from this address\n"
              "Rejected empty datagram from 10.0.0.1:1001: over 1 requests a second from this address\n");
}

}  // namespace skirmish
