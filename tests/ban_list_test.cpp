// The ban table: ranges read and written as text, which addresses a range
// holds, replacing and lifting a ban, and the end of a ban on the host's clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/address_text.h"
#include "protocol/ban_list.h"

namespace skirmish {

namespace {

// Gives the sender address for a lookup, with port 5000, which matters only to endpoint bans. A
// text that does not parse fails the test but does not stop it, since gtest's ASSERT macros cannot
// be used in a function that returns a value; the lookup then runs on whatever address was left.
Address at(const std::string& text) {
    Address address;
    EXPECT_TRUE(parseAddress(text, 5000, &address)) << text;
    return address;
}

BanRange range(const std::string& text) {
    BanRange out;
    std::string error;
    EXPECT_TRUE(parseBanRange(text, &out, &error)) << text << ": " << error;
    return out;
}

// The end is an absolute time on the clock that the lookups are given as their second argument,
// not a duration. Without one the ban has no end.
Ban ban(const std::string& text, Timestamp until = BAN_FOREVER, const std::string& reason = {}) {
    return Ban{range(text), until, reason};
}

TEST(BanRange, TextReadsAsItsCanonicalForm) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"203.0.113.0/24", "203.0.113.0/24"},
        {"203.0.113.77/24", "203.0.113.0/24"},  // the host bits are cleared
        {"198.51.100.7", "198.51.100.7/32"},
        {"0.0.0.0/0", "0.0.0.0/0"},
        {"10.1.2.3/1", "0.0.0.0/1"},
        {"2001:db8::/32", "2001:db8::/32"},
        {"2001:db8:aaaa:bbbb:cccc::1/64", "2001:db8:aaaa:bbbb::/64"},
        {"2001:db8::ff/121", "2001:db8::80/121"},
        {"::1", "::1/128"},
        {"::/0", "::/0"},
        // IPv4-mapped IPv6: the IPv4 range it names, as a dual-stack socket's IPv4 sender is IPv4.
        {"::ffff:127.0.0.1", "127.0.0.1/32"},
        {"::ffff:203.0.113.0/120", "203.0.113.0/24"},
        {"::ffff:0:0/96", "0.0.0.0/0"},
        {"::ffff:0:0/95", "::fffe:0:0/95"},  // wider than the mapped block: an IPv6 range
        // Endpoints: an address and a port.
        {"203.0.113.7:40001", "203.0.113.7:40001"},
        {"[2001:db8::7]:40001", "[2001:db8::7]:40001"},
        {"[::ffff:203.0.113.7]:40001", "203.0.113.7:40001"},
    };
    // A bare address is shown with its full length, /32 or /128, while an endpoint is shown with
    // its port and no length.
    for (const auto& c : cases) EXPECT_EQ(banRangeText(range(c.text)), c.shown) << c.text;
}

TEST(BanRange, NonsenseIsRefusedWithTheText) {
    // Near misses of the accepted forms: lengths past the family's width or with leading zeros,
    // names and zone ids, ports outside 1 to 65535, brackets without a port or around an IPv4
    // address, and a port together with a length.
    for (const char* text : {"", "/24", "203.0.113.0/", "203.0.113.0/33", "203.0.113.0/-1", "203.0.113.0/2x",
                             "203.0.113/24", "::1/129", "example.com", "fe80::1%2", "203.0.113.0/0024",
                             "203.0.113.0 /24", "203.0.113.7:0", "203.0.113.7:65536", "203.0.113.7:", "[::1]",
                             "[::1]:", "[203.0.113.7]:5", "203.0.113.7:5/24", "[fe80::1%2]:5", "203.0.113.7:x"}) {
        BanRange out;
        std::string error;
        EXPECT_FALSE(parseBanRange(text, &out, &error)) << text;
        // The error must quote the whole input, not just the part that failed; for the empty text
        // that is a pair of quotes with nothing between.
        EXPECT_NE(error.find(std::string("'") + text + "'"), std::string::npos) << error;
    }
}

// The pairs sit on both sides of a range's edge. 2001:db8::80/121 runs from ::80 to ::ff in its
// last byte, so ::ff is held and ::7f, one below the start, is not.
TEST(BanRange, HoldsTheAddressesOfItsPrefixAndFamilyOnly) {
    const struct {
        const char* range;
        const char* address;
        bool held;
    } cases[] = {
        {"203.0.113.0/24", "203.0.113.0", true},
        {"203.0.113.0/24", "203.0.113.255", true},
        {"203.0.113.0/24", "203.0.114.0", false},
        {"203.0.113.0/24", "203.0.112.255", false},
        {"0.0.0.0/0", "255.255.255.255", true},
        {"0.0.0.0/0", "::1", false},
        {"::/0", "127.0.0.1", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"2001:db8::80/121", "2001:db8::ff", true},
        {"2001:db8::80/121", "2001:db8::7f", false},
        {"2001:db8:0:1::/64", "2001:db8:0:1:ffff:ffff:ffff:ffff", true},
        {"2001:db8:0:1::/64", "2001:db8:0:2::", false},
        {"::ffff:127.0.0.1", "127.0.0.1", true},
        {"::ffff:127.0.0.0/120", "::ffff:127.0.0.9", true},  // a mapped sender is its IPv4 address
        {"127.0.0.1", "::ffff:127.0.0.1", true},
        {"::ffff:0:0/96", "198.51.100.1", true},
        {"::/0", "::ffff:127.0.0.1", false},  // "every IPv6 address" is not every IPv4 one
        {"127.0.0.1:5000", "127.0.0.1", true},  // at() gives port 5000
        {"127.0.0.1:5001", "127.0.0.1", false},
        {"[2001:db8::7]:5000", "2001:db8::7", true},
        {"[2001:db8::7]:5001", "2001:db8::7", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rangeHolds(range(c.range), at(c.address)), c.held) << c.range << " " << c.address;
        // The same question is put to a list holding just this ban, so that the table's lookup
        // cannot drift from rangeHolds. The list is new for each case, or an earlier range could
        // answer for this one.
        BanList list;
        list.add(ban(c.range));
        EXPECT_EQ(list.banned(at(c.address), 1), c.held) << c.range << " " << c.address;
    }
}

// An endpoint ban holds its port only, after a lookup of another port of the
// same address was found clear (the memory of clear senders is by endpoint).
TEST(BanList, AnEndpointBanLeavesTheOtherPortsOfItsAddress) {
    BanList list;
    list.add(ban("203.0.113.7:40001", BAN_FOREVER, "kicked"));
    Address other = at("203.0.113.7");
    other.port = 40002;
    Address kicked = other;
    kicked.port = 40001;
    EXPECT_FALSE(list.banned(other, 1));
    EXPECT_TRUE(list.banned(kicked, 1));
    EXPECT_FALSE(list.banned(other, 1));
    ASSERT_EQ(list.all().size(), 1u);
    EXPECT_EQ(banRangeText(list.all()[0].range), "203.0.113.7:40001");
    EXPECT_TRUE(list.remove(range("203.0.113.7:40001")));
    EXPECT_FALSE(list.banned(kicked, 1));
    list.add(ban("203.0.113.7:40001", 10));
    // A ban until 10 is already over at 10, so the removal takes it at that very time.
    EXPECT_EQ(list.removeExpired(10), 1);
    EXPECT_TRUE(list.empty());
}

TEST(KickScope, ReadFromItsWords) {
    const struct {
        const char* text;
        bool read;
        KickScope scope;
    } cases[] = {
        {"endpoint", true, {}},
        {"address", true, {KickScope::Kind::Address, 0}},
        {"/24", true, {KickScope::Kind::Prefix, 24}},
        {"/128", true, {KickScope::Kind::Prefix, 128}},
        {"/129", false, {}},
        {"24", false, {}},
        {"/", false, {}},
        {"Endpoint", false, {}},
    };
    for (const auto& c : cases) {
        KickScope scope;
        std::string why;
        EXPECT_EQ(parseKickScope(c.text, &scope, &why), c.read) << c.text;
        // After a refusal the scope is not looked at; only texts that were read are compared and
        // written back.
        if (!c.read) continue;
        EXPECT_EQ(scope, c.scope) << c.text;
        EXPECT_EQ(kickScopeText(scope), c.text);
    }
}

TEST(BanList, FindsTheBanOfAnyLengthInUse) {
    BanList list;
    list.add(ban("10.0.0.0/8"));
    list.add(ban("198.51.100.7"));
    list.add(ban("2001:db8::/48"));
    list.add(ban("::1"));
    EXPECT_TRUE(list.banned(at("10.200.3.4"), 1));
    EXPECT_TRUE(list.banned(at("198.51.100.7"), 1));
    EXPECT_FALSE(list.banned(at("198.51.100.8"), 1));
    EXPECT_TRUE(list.banned(at("2001:db8:0:ffff::2"), 1));
    EXPECT_TRUE(list.banned(at("::1"), 1));
    EXPECT_FALSE(list.banned(at("::2"), 1));
    EXPECT_FALSE(list.banned(at("11.0.0.1"), 1));
    EXPECT_EQ(list.size(), 4u);
}

TEST(BanList, ManyBansKeepEachLookupExact) {
    BanList list;
    for (uint32_t i = 0; i < 10000; ++i) list.add(Ban{rangeOfAddress(Address::v4(0x0A000000u + 2 * i, 0)), 0, {}});
    EXPECT_EQ(list.size(), 10000u);
    for (uint32_t i = 0; i < 10000; i += 97) {
        EXPECT_TRUE(list.banned(Address::v4(0x0A000000u + 2 * i, 1), 1)) << i;
        EXPECT_FALSE(list.banned(Address::v4(0x0A000000u + 2 * i + 1, 1), 1)) << i;
    }
}

// An address found clear is remembered only until the list changes.
TEST(BanList, AnAddressFoundClearIsSearchedAgainOnceTheListChanges) {
    BanList list;
    list.add(ban("10.0.0.0/8"));
    const Address a = at("192.0.2.1");
    EXPECT_FALSE(list.banned(a, 1));
    // Asked twice so that the second answer may come from the memory of clear senders; the add
    // that follows must make that memory worthless.
    EXPECT_FALSE(list.banned(a, 1));
    list.add(ban("192.0.2.0/24", 100));
    EXPECT_TRUE(list.banned(a, 1));
    // Here the address turns clear through time alone, with the ban still listed. Adding the range
    // again must undo that answer too.
    EXPECT_FALSE(list.banned(a, 100)) << "over";
    list.add(ban("192.0.2.0/24", BAN_FOREVER));
    EXPECT_TRUE(list.banned(a, 100)) << "banned again after it was found clear";
    EXPECT_TRUE(list.remove(range("192.0.2.0/24")));
    EXPECT_FALSE(list.banned(a, 100));
    list.add(ban("192.0.2.1"));
    EXPECT_TRUE(list.banned(a, 100));
    list.clear();
    // The list is filled again with a ban that does not hold the address, so the lookup runs
    // against a list in use and must not find the ban that clear() dropped.
    list.add(ban("10.0.0.0/8"));
    EXPECT_FALSE(list.banned(a, 100));
    EXPECT_FALSE(list.banned(at("::ffff:c000:201"), 100)) << "another family";
}

TEST(BanList, TheSameRangeAgainReplacesItsEndAndReason) {
    BanList list;
    list.add(ban("203.0.113.5/24", 100, "first"));
    list.add(ban("203.0.113.0/24", BAN_FOREVER, "second"));
    ASSERT_EQ(list.size(), 1u);
    const std::vector<Ban> all = list.all();
    EXPECT_EQ(all[0].until, BAN_FOREVER);
    EXPECT_EQ(all[0].reason, "second");
    EXPECT_TRUE(list.banned(at("203.0.113.9"), 1000));
}

TEST(BanList, LiftingTakesTheVeryRangeOnly) {
    BanList list;
    list.add(ban("203.0.113.0/24"));
    list.add(ban("203.0.113.7"));
    EXPECT_FALSE(list.remove(range("203.0.0.0/16")));
    EXPECT_TRUE(list.remove(range("203.0.113.7")));
    EXPECT_FALSE(list.remove(range("203.0.113.7")));
    EXPECT_TRUE(list.banned(at("203.0.113.7"), 1));  // the /24 still holds it
    EXPECT_TRUE(list.remove(range("203.0.113.99/24")));
    EXPECT_FALSE(list.banned(at("203.0.113.7"), 1));
    EXPECT_TRUE(list.empty());
}

TEST(BanList, ABanEndsAtItsTimeAndLeavesWhenExpiredAreRemoved) {
    BanList list;
    list.add(ban("198.51.100.1", 500));
    list.add(ban("198.51.100.2", BAN_FOREVER));
    list.add(ban("2001:db8::1", 700));
    EXPECT_TRUE(list.banned(at("198.51.100.1"), 499));
    // The ban holds while now is less than its end: banned at 499, free at 500. The lookup checks
    // this itself, as the ban is still in the list until removeExpired(600) takes it.
    EXPECT_FALSE(list.banned(at("198.51.100.1"), 500));
    EXPECT_EQ(list.removeExpired(499), 0);
    EXPECT_EQ(list.removeExpired(600), 1);
    EXPECT_EQ(list.size(), 2u);
    // Even the largest time takes only the ban that ends at 700. One without an end has to be told
    // apart from one whose end has passed.
    EXPECT_EQ(list.removeExpired(UINT64_MAX), 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(banRangeText(list.all()[0].range), "198.51.100.2/32");
    EXPECT_TRUE(list.banned(at("198.51.100.2"), UINT64_MAX));
}

TEST(BanList, AllListsIpv4FirstByLengthThenAddress) {
    BanList list;
    // Added out of order on purpose. Shorter prefixes come first within a family, so the /8
    // precedes both /32s, and the IPv6 /32 still follows every IPv4 entry.
    for (const char* text : {"2001:db8::/32", "10.0.0.2", "10.0.0.1", "10.0.0.0/8", "::1"}) list.add(ban(text));
    std::vector<std::string> shown;
    for (const Ban& b : list.all()) shown.push_back(banRangeText(b.range));
    EXPECT_EQ(shown, (std::vector<std::string>{"10.0.0.0/8", "10.0.0.1/32", "10.0.0.2/32", "2001:db8::/32", "::1/128"}));
    list.clear();
    EXPECT_FALSE(list.banned(at("10.0.0.1"), 1));
}

}  // namespace

}  // namespace skirmish
