#pragma once
// A loopback UDP client for the end-to-end tests, and the request encoders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/address_text.h"
#include "platform/platform.h"
#include "protocol/wire.h"
#include "request_bytes.h"

namespace skirmish {

constexpr uint32_t LOOPBACK = 0x7F000001u;
// How long a request waits for its reply: a reply over loopback that takes this
// long on a busy machine is lost, and the request fails.
constexpr int REPLY_WAIT_MS = 5000;
// How long silence must last to show that a request gets no reply.
constexpr int SILENCE_MS = 300;

// One client socket on loopback.
struct TestClient {
    UdpSocket sock;
    Address server;

    // On 127.0.0.1, or on ::1 for an IPv6 client.
    explicit TestClient(uint16_t serverPort, AddressFamily family = AddressFamily::Ipv4) {
        const Address local = family == AddressFamily::Ipv6 ? Address::v6(IPV6_LOOPBACK, 0) : Address::v4(LOOPBACK, 0);
        server = local;
        server.port = serverPort;
        EXPECT_TRUE(udpOpen(&sock, family));
        EXPECT_TRUE(udpBind(sock, local));
    }
    ~TestClient() { udpClose(sock); }
    uint16_t port() const { return udpLocalPort(sock); }

    void send(const Bytes& datagram) {
        ASSERT_TRUE(udpSend(sock, datagram.data(), static_cast<int>(datagram.size()), server));
    }
    // The next datagram, or false after timeoutMs.
    bool receive(Bytes* reply, int timeoutMs = REPLY_WAIT_MS) {
        uint8_t buf[2048];
        Address from;
        const int got = udpReceive(sock, buf, sizeof buf, &from, timeoutMs);
        if (got < 0) return false;
        reply->assign(buf, buf + got);
        return true;
    }
    Bytes request(const Bytes& datagram) {
        send(datagram);
        Bytes reply;
        EXPECT_TRUE(receive(&reply)) << "no reply to a request of type " << int(datagram.at(0));
        return reply;
    }
    bool silentAfter(const Bytes& datagram) {
        send(datagram);
        Bytes reply;
        return !receive(&reply, SILENCE_MS);
    }
};

// The client as the server's console names it: 127.0.0.1:port or [::1]:port.
inline std::string clientName(const TestClient& c) {
    Address local = c.server;
    local.port = c.port();
    return addressText(local);
}

}  // namespace skirmish
