// The operator's limits on the real server: idle timeout, per-host rate,
// and the bounded Rejected lines.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "testkit/child_process.h"
#include "tests/server_fixture.h"
#include "udp_test_client.h"

namespace skirmish {

namespace {

using ServerLimits = ServerOnFreePort;
using Clock = std::chrono::steady_clock;

// How many windows of a second, each opened a second or more after the one
// before, can open between `from` and `to`: one, and one more a whole second.
int windowsOpenedWithin(Clock::time_point from, Clock::time_point to) {
    return 1 + static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
}

}  // namespace

TEST_F(ServerLimits, SilentPlayerTimesOutWithoutAnyDatagramArriving) {
    ASSERT_NO_FATAL_FAILURE(start({"--idle-timeout", "1"}));
    TestClient gone(port);
    EXPECT_EQ(gone.request(joinBytes()), Bytes{1});
    EXPECT_TRUE(waitForOutput(server, "Player timed out: 1\n")) << server.out;
    // The id is free again.
    TestClient next(port);
    EXPECT_EQ(next.request(joinBytes()), Bytes{1});
}

// Every socket of the loopback host counts against the one budget.
TEST_F(ServerLimits, MaxRateRefusesTheExcessFromOneHostWhateverItsPorts) {
    ASSERT_NO_FATAL_FAILURE(start({"--max-rate", "10"}));
    TestClient flooder(port), other(port);
    const auto sent = Clock::now();
    for (int i = 0; i < 20; ++i) {
        flooder.send(pingBytes());
        other.send(pingBytes());
    }
    int answered = 0;
    Bytes reply;
    auto lastReply = sent;
    for (TestClient* socket : {&flooder, &other}) {
        for (; socket->receive(&reply, 1000); lastReply = Clock::now()) ++answered;
    }
    // The windows are whole seconds of the server's clock; each answered ping
    // was handled between the first send and the last reply.
    const int windows = 1 + windowsOpenedWithin(sent, lastReply);
    EXPECT_GE(answered, 1);
    EXPECT_LE(answered, 10 * windows) << "in " << windows << " windows";
    EXPECT_TRUE(waitForOutput(server, "Rejected ping from " + clientName(flooder) +
                                          ": over 10 requests a second from this host\n"))
        << server.out;
}

TEST_F(ServerLimits, RejectedLinesAreBoundedAndCounted) {
    ASSERT_NO_FATAL_FAILURE(start());
    TestClient client(port);
    const auto sent = Clock::now();
    for (int i = 0; i < 200; ++i) client.send(Bytes{0x05});  // a short report
    EXPECT_EQ(client.request(pingBytes()), Bytes{PING_REPLY});
    // All 200 were handled before the ping was answered, in the window open at
    // the first send and those opened since.
    const int windows = 1 + windowsOpenedWithin(sent, Clock::now());
    const std::string more = "more requests in the last second\n";
    ASSERT_TRUE(waitForOutput(server, more)) << server.out;
    const size_t shown = countOf(server.out.substr(0, server.out.find(more)), "Rejected report from ");
    EXPECT_GE(shown, 20u);
    EXPECT_LE(shown, 20u * static_cast<size_t>(windows)) << "in " << windows << " windows";
}

TEST_F(ServerLimits, RefusalsHeldBackAreCountedBeforeTheServerStops) {
    ASSERT_NO_FATAL_FAILURE(start());
    TestClient client(port);
    for (int i = 0; i < 50; ++i) client.send(Bytes{});
    EXPECT_EQ(client.request(pingBytes()), Bytes{PING_REPLY});
    ASSERT_TRUE(waitForOutput(server, "Ping"));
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
