#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "platform/address_text.h"
#include "protocol/rate_limit.h"

namespace skirmish {

namespace {

constexpr Timestamp SECOND = 1000;

// A fixed key, so that which hosts share cells is the same on every run.
std::unique_ptr<HostBudgets> budgets(uint32_t maxRequests, uint32_t maxReplyBytes = 0, uint32_t maxShots = 0) {
    auto made = std::make_unique<HostBudgets>();
    setUpBudgets(*made, BudgetLimits{maxRequests, maxReplyBytes, maxShots}, SECOND);
    made->key = {0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
    return made;
}

bool admitted(HostBudgets& b, const Address& from, Timestamp at, bool shot = false) {
    BudgetCharge charge;
    return admitRequest(b, from, shot, at, &charge) == Admission::Admitted;
}

Address peer(uint32_t n, uint16_t port = 1000) { return Address::v4(0x0A000000u + n, port); }

constexpr std::array<uint8_t, 16> DOC{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 1};

Address inDoc(uint8_t low, uint8_t network = 7, uint32_t scope = 0) {
    std::array<uint8_t, 16> bytes = DOC;
    bytes[7] = network;
    bytes[15] = low;
    bytes[9] = static_cast<uint8_t>(low * 3);
    return Address::v6(bytes, static_cast<uint16_t>(2000 + low), scope);
}

}  // namespace

TEST(RateLimit, AtMostNPerSecondPerHostInWholeSeconds) {
    auto b = budgets(3);
    const struct {
        Timestamp at;
        uint32_t from;
        bool admitted;
    } steps[] = {
        {0, 1, true},    {10, 1, true},   {20, 1, true},  {30, 1, false},  // the fourth in one second
        {40, 2, true},                                                   // another host has its own count
        {999, 1, false}, {1000, 1, true},                                // the next second
        {1001, 1, true}, {1002, 1, true}, {1003, 1, false},
    };
    for (const auto& s : steps) EXPECT_EQ(admitted(*b, peer(s.from), s.at), s.admitted) << "at " << s.at;
}

// One host is an IPv4 address, or an IPv6 /64 on its interface, whatever the
// port and the low bytes.
TEST(RateLimit, PortsOfOneHostAndAddressesOfOneNetworkShareABudget) {
    const struct {
        const char* what;
        Address first, second;
        bool share;
    } cases[] = {
        {"two ports of one IPv4 address", peer(1, 1000), peer(1, 1001), true},
        {"two IPv4 addresses", peer(1), peer(2), false},
        {"two addresses of one IPv6 /64", inDoc(1), inDoc(2), true},
        {"two IPv6 /64s", inDoc(1, 7), inDoc(1, 8), false},
        {"one /64 on two interfaces", inDoc(1, 7, 1), inDoc(1, 7, 2), false},
        {"IPv4 and IPv6 of the same bytes", Address::v4(0x20010DB8u, 1000),
         Address::v6({0, 0, 0, 0, 0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0}, 1000), false},
    };
    for (const auto& c : cases) {
        auto b = budgets(2);
        EXPECT_TRUE(admitted(*b, c.first, 0)) << c.what;
        EXPECT_TRUE(admitted(*b, c.first, 1)) << c.what;
        EXPECT_EQ(admitted(*b, c.second, 2), !c.share) << c.what;
    }
}

TEST(RateLimit, OffByDefault) {
    auto b = budgets(0);
    EXPECT_FALSE(budgetsOn(*b));
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(admitted(*b, peer(1), 5));
}

// A host that spent its budget stays refused for the rest of its second
// however many other hosts and ports send meanwhile: nothing is evicted.
TEST(RateLimit, MoreSendersNeverLoosenAHostsBudget) {
    auto b = budgets(2);
    EXPECT_TRUE(admitted(*b, peer(0), 0));
    EXPECT_TRUE(admitted(*b, peer(0), 0));
    for (uint32_t n = 1; n < 100000; ++n) admitted(*b, peer(n, static_cast<uint16_t>(n)), 1);
    for (uint8_t low = 0; low < 255; ++low) admitted(*b, inDoc(low), 1);
    int again = 0;
    for (uint16_t port = 0; port < 1000; ++port) again += admitted(*b, peer(0, port), 2) ? 1 : 0;
    EXPECT_EQ(again, 0);
    EXPECT_TRUE(admitted(*b, peer(0), SECOND));  // its own next second
}

// Sixteen players' hosts each at their own rate among 10,000 flooding hosts
// far over theirs: the flooders share cells with them, but each player keeps a
// cell of its own in some row.
TEST(RateLimit, PlayersAmongTenThousandFloodingHostsKeepTheirRate) {
    auto b = budgets(50);
    int refusedPlayers = 0;
    for (Timestamp second = 0; second < 3; ++second) {
        for (int round = 0; round < 100; ++round) {
            const Timestamp at = second * SECOND + static_cast<Timestamp>(round) * 9;
            for (uint32_t flooder = 0; flooder < 10000; ++flooder) admitted(*b, peer(100000 + flooder), at);
            if (round % 4 != 0) continue;  // 25 a second each, half their limit
            for (uint32_t player = 0; player < 16; ++player) refusedPlayers += admitted(*b, peer(player), at) ? 0 : 1;
        }
    }
    EXPECT_EQ(refusedPlayers, 0);
}

TEST(RateLimit, ReplyBytesPerHostAreABudgetOfTheirOwn) {
    auto b = budgets(0, 600);
    EXPECT_TRUE(budgetsOn(*b));
    const Address a = peer(1, 1000), samehost = peer(1, 1001);
    for (int i = 0; i < 3; ++i) {  // 0, 294, 588 bytes drawn before each: under 600
        BudgetCharge charge;
        ASSERT_EQ(admitRequest(*b, i == 1 ? samehost : a, false, 10, &charge), Admission::Admitted) << i;
        chargeReply(*b, charge, 294);
    }
    BudgetCharge charge;
    EXPECT_EQ(admitRequest(*b, samehost, false, 20, &charge), Admission::OverReplyBytes);
    EXPECT_EQ(admitRequest(*b, peer(2), false, 20, &charge), Admission::Admitted);  // another host
    EXPECT_EQ(admitRequest(*b, a, false, SECOND, &charge), Admission::Admitted);    // the next second
}

// Shots per host, whichever ports and players they come from; other requests
// neither count nor are held back by them, and a refused shot counts nothing.
TEST(RateLimit, ShotsPerHostAreABudgetOfTheirOwn) {
    auto b = budgets(0, 0, 3);
    EXPECT_TRUE(budgetsOn(*b)) << "the shot limit alone turns the budgets on";
    const Address a = peer(1, 1000), samehost = peer(1, 1001);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(admitted(*b, i == 1 ? samehost : a, 10, true)) << i;
    EXPECT_TRUE(admitted(*b, samehost, 11)) << "a report, not a shot";
    BudgetCharge charge;
    EXPECT_EQ(admitRequest(*b, samehost, true, SECOND - 1, &charge), Admission::OverShotRate) << "the fourth shot";
    EXPECT_EQ(admitRequest(*b, a, true, SECOND - 1, &charge), Admission::OverShotRate);
    EXPECT_TRUE(admitted(*b, peer(2), 20, true)) << "another host";
    EXPECT_TRUE(admitted(*b, a, SECOND, true)) << "the next second";
    auto both = budgets(4, 0, 2);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(admitted(*both, a, 10, true)) << i;
    EXPECT_FALSE(admitted(*both, a, 10, true)) << "the third shot";
    EXPECT_TRUE(admitted(*both, a, 10)) << "the refused shot took none of the 4 requests";
    EXPECT_TRUE(admitted(*both, a, 10));
    EXPECT_FALSE(admitted(*both, a, 10));
}

namespace {

// The budgets' gate, its verdict carried out as the host's admission does.
bool admitOrReject(HostBudgets& budgets, Match& match, const uint8_t* data, int length, const Address& peer,
                   Timestamp now, BudgetCharge* charge) {
    const Request request{data, length, peer};
    const Verdict verdict = budgetVerdict(budgets, request, now, charge);
    Reply reply;
    carryOut(match, verdict, request, reply);
    return verdict.admitted();
}

}  // namespace

TEST(RateLimit, RefusalPrintsARejectedLineNamingTheRequestAndTheLimit) {
    auto b = budgets(1, 1);
    Match match;
    const uint8_t ping = 0xE0;
    BudgetCharge charge;
    EXPECT_TRUE(admitOrReject(*b, match, &ping, 1, peer(1), 0, &charge));
    EXPECT_FALSE(admitOrReject(*b, match, &ping, 1, peer(1, 7), 1, &charge));
    EXPECT_FALSE(admitOrReject(*b, match, nullptr, 0, peer(1), 2, &charge));
    EXPECT_EQ(match.counters.refused(Refusal::OverRate), 2u);
    auto bytes = budgets(0, 1);
    EXPECT_TRUE(admitOrReject(*bytes, match, &ping, 1, inDoc(1), 0, &charge));
    chargeReply(*bytes, charge, 1);
    EXPECT_FALSE(admitOrReject(*bytes, match, &ping, 1, inDoc(2), 1, &charge));
    EXPECT_EQ(match.counters.refused(Refusal::OverReplyBytes), 1u);
    auto shots = budgets(0, 0, 1);
    const uint8_t shot[BULLET_SIZE] = {0xFF};
    EXPECT_TRUE(admitOrReject(*shots, match, shot, BULLET_SIZE, peer(3), 0, &charge));
    EXPECT_TRUE(admitOrReject(*shots, match, &ping, 1, peer(3), 1, &charge)) << "a ping is no shot";
    EXPECT_FALSE(admitOrReject(*shots, match, shot, 1, peer(3, 9), 2, &charge)) << "a short shot counts as one";
    EXPECT_EQ(match.counters.refused(Refusal::HostOverShotRate), 1u);
    EXPECT_EQ(match.counters.refused(Refusal::OverShotRate), 0u) << "not the per-player cause";
    EXPECT_EQ(match.console.text,
              "Rejected ping from 10.0.0.1:7: over 1 requests a second from this host\n"
              "Rejected empty datagram from 10.0.0.1:1000: over 1 requests a second from this host\n"
              "Rejected ping from [2001:db8:0:7:6::2]:2002: over 1 reply bytes a second to this host\n"
              "Rejected shot from 10.0.0.3:9: over 1 shots a second from this host\n");
}

}  // namespace skirmish
