#pragma once
// A stand-in server for the tools' tests: a UDP socket on loopback, a port the
// OS picked, and a thread that hands every datagram to `handle` until the
// stand-in goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/platform.h"
#include "protocol/wire.h"

namespace skirmish {

class LoopbackStandIn {
public:
    // Called on the stand-in's thread with the socket to answer on.
    using Handle = std::function<void(UdpSocket& sock, const uint8_t* bytes, int length, const Address& from)>;

    explicit LoopbackStandIn(Handle handle) : handle_(std::move(handle)) {
        EXPECT_TRUE(udpOpen(&sock_));
        EXPECT_TRUE(udpBind(sock_, Address::v4(LOOPBACK_IP, 0)));
        port_ = udpLocalPort(sock_);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackStandIn() {
        stop_ = true;
        thread_.join();
        udpClose(sock_);
    }
    LoopbackStandIn(const LoopbackStandIn&) = delete;
    LoopbackStandIn& operator=(const LoopbackStandIn&) = delete;

    uint16_t port() const { return port_; }

private:
    void serve() {
        while (!stop_) {
            uint8_t buf[RECV_BUFFER_SIZE];
            Address from;
            const int got = udpReceive(sock_, buf, sizeof buf, &from, 20);
            if (got >= 1) handle_(sock_, buf, got, from);
        }
    }

    Handle handle_;
    UdpSocket sock_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace skirmish
