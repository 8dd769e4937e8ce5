// A reply leaves from the address its request reached: the control messages
// that carry a datagram's local address, built and read for both families,
// then a socket bound to a wildcard address over loopback answering clients
// whose connected sockets take nothing from any other address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/address_text.h"
#include "platform/local_address.h"
#include "platform/platform.h"

namespace skirmish {

namespace {

constexpr auto V4 = AddressFamily::Ipv4;
constexpr auto V6 = AddressFamily::Ipv6;
constexpr int WAIT_MS = 10000;  // loopback on a busy machine; only a lost datagram reaches it

bool underEmulator() { return std::getenv("SKIRMISH_UNDER_EMULATOR") != nullptr; }

Address text(const char* literal) {
    Address address;
    EXPECT_TRUE(parseAddress(literal, 0, &address)) << literal;
    return address;
}

Address scoped(const char* literal, uint32_t scopeId) {
    Address address = text(literal);
    address.scopeId = scopeId;
    return address;
}

#if defined(_WIN32)
using Header = WSACMSGHDR;
constexpr size_t DATA_OFFSET = WSA_CMSG_LEN(0);
#else
using Header = cmsghdr;
using IN_PKTINFO = in_pktinfo;
using IN6_PKTINFO = in6_pktinfo;
constexpr size_t DATA_OFFSET = CMSG_LEN(0);
#endif

Header headerOf(const LocalControl& control) {
    Header header;
    std::memcpy(&header, control.bytes, sizeof header);
    return header;
}

// The interface a written IPv6 message names.
uint32_t ipv6InterfaceOf(const LocalControl& control) {
    IN6_PKTINFO info;
    std::memcpy(&info, control.bytes + DATA_OFFSET, sizeof info);
    return static_cast<uint32_t>(info.ipi6_ifindex);
}

}  // namespace

struct SourceCase {
    const char* name;
    Address local;
    AddressFamily socketFamily;
    int level;             // of the message written
    uint32_t ipv6Interface;  // what an IPv6 message names
    Address read;          // what reading the message back gives
};

// Each local address a reply is sent from, written as its control message and
// read back as a receive reads it.
TEST(LocalControl, ASourceIsWrittenAndReadBackForBothFamilies) {
#if defined(_WIN32)
    constexpr int MAPPED_LEVEL = IPPROTO_IP;  // Windows sends a dual-stack socket's IPv4 datagram from an IPv4 source
#else
    constexpr int MAPPED_LEVEL = IPPROTO_IPV6;
#endif
    const SourceCase cases[] = {
        {"IPv4", text("127.0.0.2"), V4, IPPROTO_IP, 0, text("127.0.0.2")},
        {"IPv4 on a dual-stack socket", text("10.1.2.3"), V6, MAPPED_LEVEL, 0, text("10.1.2.3")},
        {"IPv6", text("2001:db8::5"), V6, IPPROTO_IPV6, 0, text("2001:db8::5")},
        // The routes choose the interface of any address but a link-local one.
        {"IPv6 global with a scope", scoped("2001:db8::5", 3), V6, IPPROTO_IPV6, 0, text("2001:db8::5")},
        {"IPv6 link-local", scoped("fe80::1", 3), V6, IPPROTO_IPV6, 3, scoped("fe80::1", 3)},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        LocalControl control{};
        const size_t length = writeSourceControl(c.local, c.socketFamily, &control);
        ASSERT_GT(length, 0u);
        const Header header = headerOf(control);
        EXPECT_EQ(header.cmsg_level, c.level);
        EXPECT_EQ(header.cmsg_type, c.level == IPPROTO_IP ? IP_PKTINFO : IPV6_PKTINFO);
        if (c.level == IPPROTO_IPV6) {
            EXPECT_EQ(ipv6InterfaceOf(control), c.ipv6Interface);
        } else {
            IN_PKTINFO info;
            std::memcpy(&info, control.bytes + DATA_OFFSET, sizeof info);
            EXPECT_EQ(info.ipi_ifindex, 0u) << "an IPv4 source leaves the interface to the routes";
        }
        EXPECT_EQ(readDestinationControl(control.bytes, length), c.read) << addressText(c.read);
    }
}

// Addresses no datagram can leave from get no message: the routes choose.
TEST(LocalControl, NothingIsPinnedForAnUnspecifiedBroadcastOrMulticastAddress) {
    const std::pair<Address, AddressFamily> cases[] = {
        {Address{}, V4},        {Address::v6(IPV6_ANY, 0), V6}, {text("255.255.255.255"), V4},
        {text("224.0.0.1"), V4}, {text("224.0.0.1"), V6},        {text("ff02::1"), V6},
        {text("2001:db8::5"), V4},  // an IPv6 source on an IPv4 socket
    };
    for (const auto& [local, family] : cases) {
        LocalControl control{};
        EXPECT_EQ(writeSourceControl(local, family, &control), 0u) << addressText(local);
    }
}

TEST(LocalControl, ReadingSkipsOtherMessagesAndStopsAtACutOne) {
    LocalControl pktinfo{};
    const size_t length = writeSourceControl(text("192.0.2.9"), V4, &pktinfo);
    ASSERT_GT(length, 0u);

    // A message of another kind first (a hop limit), then the destination.
    std::vector<uint8_t> both(length * 2, 0);
    std::memcpy(both.data(), pktinfo.bytes, length);
    Header other = headerOf(pktinfo);
    other.cmsg_type = IP_TTL;
    std::memcpy(both.data(), &other, sizeof other);
    std::memcpy(both.data() + length, pktinfo.bytes, length);
    EXPECT_EQ(readDestinationControl(both.data(), both.size()), text("192.0.2.9"));

    // A message longer than what arrived is not read past the end.
    const size_t messageLength = static_cast<size_t>(headerOf(pktinfo).cmsg_len);
    EXPECT_EQ(readDestinationControl(pktinfo.bytes, messageLength), text("192.0.2.9"));
    EXPECT_EQ(readDestinationControl(pktinfo.bytes, messageLength - 1), Address{});
    EXPECT_EQ(readDestinationControl(pktinfo.bytes, 0), Address{});
    Header huge = headerOf(pktinfo);
    huge.cmsg_len = 4096;
    std::memcpy(pktinfo.bytes, &huge, sizeof huge);
    EXPECT_EQ(readDestinationControl(pktinfo.bytes, length), Address{});
}

TEST(LocalControl, AMulticastDestinationIsNoSource) {
    LocalControl control{};
    // Written as a unicast one, then turned into ff02::1 as a receive would show it.
    ASSERT_GT(writeSourceControl(text("2001:db8::1"), V6, &control), 0u);
    IN6_PKTINFO info;
    std::memcpy(&info, control.bytes + DATA_OFFSET, sizeof info);
    const Address multicast = text("ff02::1");
    std::memcpy(&info.ipi6_addr, multicast.ipv6.data(), 16);
    std::memcpy(control.bytes + DATA_OFFSET, &info, sizeof info);
    EXPECT_EQ(readDestinationControl(control.bytes, sizeof control.bytes), Address{});
}

#if defined(__linux__)
// Linux names a received datagram's local address in ipi_spec_dst, beside the
// header's destination in ipi_addr: for a broadcast, the interface's address.
TEST(LocalControl, LinuxTakesTheLocalAddressNotTheHeadersDestination) {
    LocalControl control{};
    ASSERT_GT(writeSourceControl(text("192.168.7.5"), V4, &control), 0u);
    in_pktinfo info;
    std::memcpy(&info, control.bytes + DATA_OFFSET, sizeof info);
    info.ipi_addr.s_addr = htonl(0xC0A807FFu);  // 192.168.7.255
    info.ipi_ifindex = 2;
    std::memcpy(control.bytes + DATA_OFFSET, &info, sizeof info);
    EXPECT_EQ(readDestinationControl(control.bytes, sizeof control.bytes), text("192.168.7.5"));
}

// A dual-stack socket's IPv4 datagram comes with both messages: the IPv6 one
// names the header's destination (here a subnet's broadcast), the IPv4 one
// the local address a reply can leave from.
TEST(LocalControl, OnADualStackSocketTheIpv4MessageWins) {
    LocalControl mapped{}, v4{};
    const size_t mappedLength = writeSourceControl(text("192.168.7.255"), V6, &mapped);
    const size_t v4Length = writeSourceControl(text("192.168.7.5"), V4, &v4);
    ASSERT_GT(mappedLength, 0u);
    ASSERT_GT(v4Length, 0u);
    std::vector<uint8_t> both(mapped.bytes, mapped.bytes + mappedLength);
    both.insert(both.end(), v4.bytes, v4.bytes + v4Length);
    EXPECT_EQ(readDestinationControl(both.data(), both.size()), text("192.168.7.5"));
    EXPECT_EQ(readDestinationControl(mapped.bytes, mappedLength), text("192.168.7.255")) << "alone, the IPv6 one";
}
#endif

// Over loopback: a server socket bound to a wildcard address, clients bound
// to one address each and connected to the one they send to.
struct ReachCase {
    const char* name;
    Address serverBind;  // port 0
    Address clientLocal;  // port 0
    Address reached;      // the server's address the client sends to, port 0
};

void PrintTo(const ReachCase& c, std::ostream* out) { *out << c.name; }

class WildcardBind : public ::testing::TestWithParam<ReachCase> {
protected:
    UdpSocket server, client;
    Address serverAddress;

    void SetUp() override {
        ASSERT_EQ(netStartup(), 0);
        const ReachCase& c = GetParam();
        ASSERT_TRUE(udpOpen(&server, c.serverBind.family)) << "socket, error " << lastSocketError();
        ASSERT_TRUE(udpBind(server, c.serverBind)) << "bind, error " << lastSocketError();
        serverAddress = c.reached;
        serverAddress.port = udpLocalPort(server);
        ASSERT_TRUE(udpOpen(&client, c.clientLocal.family)) << "socket, error " << lastSocketError();
        ASSERT_TRUE(udpBind(client, c.clientLocal)) << "bind, error " << lastSocketError();
        ASSERT_TRUE(udpConnect(client, serverAddress)) << "connect, error " << lastSocketError();
    }
    void TearDown() override {
        udpClose(server);
        udpClose(client);
    }

    // One datagram from the client, as the server's batched receive takes it.
    Datagram request(uint8_t* buffer) {
        const uint8_t ping = 0x2A;
        EXPECT_TRUE(udpSend(client, &ping, 1, serverAddress)) << "send, error " << lastSocketError();
        Datagram got{buffer, 0, {}, {}};
        EXPECT_EQ(udpReceiveBatch(server, &got, 1, 64, WAIT_MS), 1);
        return got;
    }
    // The reply the server sends from `local`, as the client's connected socket gets it.
    bool answered(const Datagram& request, const Address& local, int waitMs) {
        uint8_t pong = 0x2B;
        const Datagram reply{&pong, 1, request.peer, local};
        EXPECT_EQ(udpSendBatch(server, &reply, 1), 1) << "send, error " << lastSocketError();
        uint8_t buffer[8];
        Address from;
        return udpReceive(client, buffer, sizeof buffer, &from, waitMs) == 1 && buffer[0] == pong;
    }
};

const ReachCase REACH_CASES[] = {
    {"Ipv4SecondAddress", text("0.0.0.0"), text("127.0.0.2"), text("127.0.0.2")},
    {"Ipv4FirstAddress", text("0.0.0.0"), text("127.0.0.1"), text("127.0.0.1")},
    {"Ipv6", Address::v6(IPV6_ANY, 0), text("::1"), text("::1")},
    {"DualStackFromIpv4", Address::v6(IPV6_ANY, 0), text("127.0.0.2"), text("127.0.0.2")},
};

INSTANTIATE_TEST_SUITE_P(Families, WildcardBind, ::testing::ValuesIn(REACH_CASES),
                         [](const ::testing::TestParamInfo<ReachCase>& info) { return std::string(info.param.name); });

TEST_P(WildcardBind, TheReceiveNamesTheAddressReachedAndTheReplyLeavesFromIt) {
    uint8_t buffer[64];
    const Datagram got = request(buffer);
    EXPECT_EQ(got.local, GetParam().reached) << addressText(got.local);
    if (underEmulator()) GTEST_SKIP() << "Wine sends from the routes' choice, whatever WSASendMsg's control message names";
    EXPECT_TRUE(answered(got, got.local, WAIT_MS)) << "the connected client got no reply from "
                                                   << addressText(serverAddress);
}

// What the fix is for: left to the routes, a reply to the second loopback
// address leaves from 127.0.0.1, and the client's connected socket drops it.
TEST(WildcardBindUnpinned, AReplyLeftToTheRoutesMissesAClientOfTheSecondAddress) {
    if (underEmulator()) GTEST_SKIP() << "shown on the host's own stack only";
    ASSERT_EQ(netStartup(), 0);
    UdpSocket server, client;
    ASSERT_TRUE(udpOpen(&server, V4));
    ASSERT_TRUE(udpBind(server, Address{}));
    Address reached = text("127.0.0.2");
    reached.port = udpLocalPort(server);
    ASSERT_TRUE(udpOpen(&client, V4));
    ASSERT_TRUE(udpBind(client, text("127.0.0.2")));
    ASSERT_TRUE(udpConnect(client, reached));
    uint8_t byte = 1, buffer[8];
    ASSERT_TRUE(udpSend(client, &byte, 1, reached));
    Datagram got{buffer, 0, {}, {}};
    ASSERT_EQ(udpReceiveBatch(server, &got, 1, sizeof buffer, WAIT_MS), 1);
    const Datagram unpinned{&byte, 1, got.peer, Address{}};
    ASSERT_EQ(udpSendBatch(server, &unpinned, 1), 1);
    Address from;
    EXPECT_EQ(udpReceive(client, buffer, sizeof buffer, &from, 300), UDP_WOULD_BLOCK);
    udpClose(server);
    udpClose(client);
}

TEST(BoundAddress, ASocketBoundToOneAddressReportsNoLocalAddress) {
    ASSERT_EQ(netStartup(), 0);
    for (const Address& bound : {text("127.0.0.1"), text("::1")}) {
        UdpSocket server, client;
        ASSERT_TRUE(udpOpen(&server, bound.family));
        ASSERT_TRUE(udpBind(server, bound));
        Address to = bound;
        to.port = udpLocalPort(server);
        ASSERT_TRUE(udpOpen(&client, bound.family));
        uint8_t byte = 1, buffer[8];
        ASSERT_TRUE(udpSend(client, &byte, 1, to));
        Datagram got{buffer, 0, {}, {}};
        ASSERT_EQ(udpReceiveBatch(server, &got, 1, sizeof buffer, WAIT_MS), 1);
        EXPECT_EQ(got.local, Address{}) << addressText(bound);
        udpClose(server);
        udpClose(client);
    }
}

}  // namespace skirmish
