// The operator's limits on the real server: idle timeout, per-address rate,
// and the bounded Rejected lines.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "testkit/child_process.h"
#include "tests/server_fixture.h"
#include "udp_test_client.h"

namespace skirmish {

namespace {

using ServerLimits = ServerOnFreePort;

}  // namespace

TEST_F(ServerLimits, SilentPlayerTimesOutWithoutAnyDatagramArriving) {
    ASSERT_NO_FATAL_FAILURE(start({"--idle-timeout", "1"}));
    TestClient gone(port);
    EXPECT_EQ(gone.request(joinBytes()), Bytes{1});
    EXPECT_TRUE(waitForOutput(server, "Player timed out: 1\n", 5000)) << server.out;
    // The id is free again.
    TestClient next(port);
    EXPECT_EQ(next.request(joinBytes()), Bytes{1});
}

TEST_F(ServerLimits, MaxRateRefusesTheExcessFromOneAddressOnly) {
    ASSERT_NO_FATAL_FAILURE(start({"--max-rate", "10"}));
    TestClient flooder(port), other(port);
    for (int i = 0; i < 40; ++i) flooder.send(pingBytes());
    int answered = 0;
    Bytes reply;
    while (flooder.receive(&reply, 300)) ++answered;
    EXPECT_GE(answered, 1);
    EXPECT_LE(answered, 20);  // 10 in a window; the burst may straddle two windows
    EXPECT_EQ(other.request(pingBytes()), Bytes{PING_REPLY});
    EXPECT_TRUE(waitForOutput(server, "Rejected ping from " + clientName(flooder) +
                                          ": over 10 requests a second from this address\n",
                              3000))
        << server.out;
}

TEST_F(ServerLimits, RejectedLinesAreBoundedAndCounted) {
    ASSERT_NO_FATAL_FAILURE(start());
    TestClient client(port);
    for (int i = 0; i < 200; ++i) client.send(Bytes{0x05});  // a short report
    EXPECT_EQ(client.request(pingBytes()), Bytes{PING_REPLY});
    ASSERT_TRUE(waitForOutput(server, "more requests in the last second\n", 5000)) << server.out;
    const size_t shown = countOf(server.out, "Rejected report from ");
    EXPECT_GE(shown, 20u);
    EXPECT_LE(shown, 40u);  // at most two windows' worth
}

TEST_F(ServerLimits, RefusalsHeldBackAreCountedBeforeTheServerStops) {
    ASSERT_NO_FATAL_FAILURE(start());
    TestClient client(port);
    for (int i = 0; i < 50; ++i) client.send(Bytes{});
    EXPECT_EQ(client.request(pingBytes()), Bytes{PING_REPLY});
    ASSERT_TRUE(waitForOutput(server, "Ping", 3000));
    ASSERT_EQ(stopServer(server, SIGINT), 0);
    size_t counted = countOf(server.out, "Rejected empty datagram from ");
    const std::string more = "Rejected ";
    for (size_t at = server.out.find(" more requests in the last second\n"); at != std::string::npos;
         at = server.out.find(" more requests in the last second\n", at + 1)) {
        const size_t start = server.out.rfind(more, at) + more.size();
        counted += std::stoul(server.out.substr(start, at - start));
    }
    EXPECT_EQ(counted, 50u) << server.out;
    EXPECT_EQ(server.out.substr(server.out.size() - 15), "Server stopped\n");
}

}  // namespace skirmish
