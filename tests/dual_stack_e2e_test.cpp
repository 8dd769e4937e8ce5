// One match on a dual-stack server (--bind ::) with IPv4 and IPv6 players mixed.
#include <gtest/gtest.h>

#include <string>

#include "protocol/wire.h"
#include "testkit/child_process.h"
#include "udp_test_client.h"

namespace skirmish {

namespace {

constexpr auto V6 = AddressFamily::Ipv6;

class DualStack : public ::testing::Test {
protected:
    ServerProcess server;
    uint16_t port = 0;

    void SetUp() override {
        netStartup();
        port = startOnFreePort(&server, {"--bind", "::"});
        ASSERT_NE(port, 0) << "server did not start: " << server.out << server.err;
    }
    void TearDown() override { killServer(server); }

    void expectConsole(const std::string& text) {
        EXPECT_TRUE(waitForOutput(server, text)) << "missing: " << text << "\nconsole:\n" << server.out;
    }
};

// Whether `reply` holds an entry starting with `head` then `second` at an entry boundary after its notices.
bool holdsEntry(const Bytes& reply, uint8_t head, uint8_t second) {
    size_t at = 0;
    while (at < reply.size() && (reply[at] == TAG_HEALTH || reply[at] == TAG_SCORE)) at += 3;
    for (; at + ENTRY_SIZE <= reply.size(); at += ENTRY_SIZE) {
        if (reply[at] == head && reply[at + 1] == second) return true;
    }
    return false;
}

}  // namespace

TEST_F(DualStack, Ipv4AndIpv6PlayersShareOneMatch) {
    EXPECT_EQ(server.out.rfind("Winsock started!\nUDP socket is created!\nSocket bound to port " +
                                   std::to_string(port) + "\n",
                               0),
              0u)
        << server.out;
    TestClient v4(port), v6(port, V6);
    EXPECT_EQ(v4.request(joinBytes()), Bytes{1});
    EXPECT_EQ(v6.request(joinBytes()), Bytes{2});
    v4.send(respawnBytes(1, 0));
    v6.send(respawnBytes(2, 0));
    EXPECT_TRUE(holdsEntry(v4.request(reportBytes(1, 'a', 1, 2, 3)), 2, 0xFF));
    EXPECT_TRUE(holdsEntry(v6.request(reportBytes(2, 'b', 4, 5, 6)), 1, 'a'));
    EXPECT_TRUE(holdsEntry(v4.request(reportBytes(1, 'a', 1, 2, 3)), 2, 'b'));

    // Bullets cross families both ways.
    v4.send(shotBytes(1, 7, 8, 9));
    expectConsole("bullet>1,7.000000,8.000000,9.000000\n");
    v6.send(shotBytes(2, 3, 3, 3));
    expectConsole("bullet>2,3.000000,3.000000,3.000000\n");
    EXPECT_TRUE(holdsEntry(v6.request(reportBytes(2, 'b', 4, 5, 6)), TAG_BULLET, 1));
    EXPECT_TRUE(holdsEntry(v4.request(reportBytes(1, 'a', 1, 2, 3)), TAG_BULLET, 2));
}

TEST_F(DualStack, OwnershipHoldsAcrossFamilies) {
    TestClient v4(port), v6(port, V6);
    ASSERT_EQ(v4.request(joinBytes()), Bytes{1});
    ASSERT_EQ(v6.request(joinBytes()), Bytes{2});
    // An IPv4 client arrives on the IPv6 socket as ::ffff:127.0.0.1; it is one
    // sender all the same: its join again is its own id, its reports are answered.
    EXPECT_EQ(v4.request(joinBytes()), Bytes{1});
    const Bytes answered = v4.request(reportBytes(1, 'a', 0, 0, 0));
    EXPECT_TRUE(!answered.empty() && answered[0] == TAG_HEALTH);

    TestClient otherV6(port, V6), otherV4(port);
    EXPECT_TRUE(otherV6.silentAfter(reportBytes(1, 'x', 0, 0, 0)));
    expectConsole("Rejected report from " + clientName(otherV6) + ": player 1 belongs to " + clientName(v4) + "\n");
    EXPECT_TRUE(otherV4.silentAfter(reportBytes(2, 'x', 0, 0, 0)));
    expectConsole("Rejected report from " + clientName(otherV4) + ": player 2 belongs to " + clientName(v6) + "\n");
    otherV6.send(quitBytes(1));
    expectConsole("Rejected quit from [::1]:" + std::to_string(otherV6.port()));
    EXPECT_EQ(server.out.find("Player quit"), std::string::npos) << server.out;
}

}  // namespace skirmish
