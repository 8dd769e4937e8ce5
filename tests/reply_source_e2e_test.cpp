// The real server bound to a wildcard address answers each client from the
// address the client sent to. The clients' sockets are connected, as the
// project's own client's are: a reply from any other address never reaches them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/wire.h"
#include "testkit/child_process.h"
#include "udp_test_client.h"

namespace skirmish {

namespace {

// A client bound to `local`, connected to the server's `reached` address.
struct ConnectedClient {
    UdpSocket sock;
    std::string name;
    Address server;

    ConnectedClient(const char* local, const char* reached, uint16_t port) : name(local) {
        Address bound;
        EXPECT_TRUE(parseAddress(local, 0, &bound)) << local;
        EXPECT_TRUE(parseAddress(reached, port, &server)) << reached;
        EXPECT_TRUE(udpOpen(&sock, bound.family));
        EXPECT_TRUE(udpBind(sock, bound)) << local << ", error " << lastSocketError();
        EXPECT_TRUE(udpConnect(sock, server)) << reached << ", error " << lastSocketError();
    }
    ~ConnectedClient() { udpClose(sock); }
    ConnectedClient(const ConnectedClient&) = delete;
    ConnectedClient& operator=(const ConnectedClient&) = delete;

    void send(const Bytes& datagram) {
        ASSERT_TRUE(udpSend(sock, datagram.data(), static_cast<int>(datagram.size()), server));
    }
    // The reply, or nothing when none came from the address sent to.
    Bytes request(const Bytes& datagram) {
        send(datagram);
        uint8_t buf[2048];
        Address from;
        const int got = udpReceive(sock, buf, sizeof buf, &from, REPLY_WAIT_MS);
        EXPECT_GT(got, 0) << name << ": no reply from " << addressText(server) << " to a request of type "
                          << int(datagram.at(0));
        return got > 0 ? Bytes(buf, buf + got) : Bytes{};
    }
};

struct Reach {
    const char* clientLocal;
    const char* serverAddress;  // the one the client sends to
};

struct WildcardCase {
    const char* name;
    const char* bind;
    std::vector<Reach> clients;
};

void PrintTo(const WildcardCase& c, std::ostream* out) { *out << c.name; }

// Wine hands WSASendMsg's datagram to the host's stack without its control
// message, so a Windows server under it answers from the routes' choice.
bool serverUnderWine() {
    const char* command = std::getenv("SKIRMISH_SERVER");
    return command != nullptr && std::string(command).find("wine") != std::string::npos;
}

class WildcardServer : public ::testing::TestWithParam<WildcardCase> {
protected:
    ServerProcess server;
    void TearDown() override { killServer(server); }
};

const WildcardCase CASES[] = {
    {"Ipv4", "0.0.0.0", {{"127.0.0.2", "127.0.0.2"}, {"127.0.0.1", "127.0.0.1"}}},
    // The IPv4 client reaches the dual-stack socket as ::ffff:127.0.0.2.
    {"DualStack", "::", {{"::1", "::1"}, {"127.0.0.2", "127.0.0.2"}}},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Binds, WildcardServer, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<WildcardCase>& info) { return std::string(info.param.name); });

TEST_P(WildcardServer, EachClientIsAnsweredFromTheAddressItSentTo) {
    if (serverUnderWine()) GTEST_SKIP() << "Wine sends from the routes' choice, whatever WSASendMsg's control message names";
    netStartup();
    const uint16_t port = startOnFreePort(&server, {"--bind", GetParam().bind});
    ASSERT_NE(port, 0) << "server did not start: " << server.out << server.err;
    std::vector<std::unique_ptr<ConnectedClient>> clients;
    for (const Reach& reach : GetParam().clients) {
        clients.push_back(std::make_unique<ConnectedClient>(reach.clientLocal, reach.serverAddress, port));
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(clients[i]->name);
        EXPECT_EQ(clients[i]->request(pingBytes()), Bytes{PING_REPLY});
        EXPECT_EQ(clients[i]->request(joinBytes()), Bytes{static_cast<uint8_t>(i + 1)});
    }
    // Every reply of a batch: both report in the same turn as often as the loop takes them.
    for (size_t i = 0; i < clients.size(); ++i) clients[i]->send(respawnBytes(static_cast<int>(i + 1), 0));
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(clients[i]->name);
        const Bytes reply = clients[i]->request(reportBytes(static_cast<int>(i + 1), 'a', 1, 2, 3));
        EXPECT_TRUE(!reply.empty() && reply[0] == TAG_HEALTH);
    }
}

}  // namespace skirmish
