// The platform layer over loopback sockets: what the host and the clients rely
// on from it, the same on every platform (a Windows build runs these under its
// emulator too).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace skirmish {

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t LOOPBACK = 0x7F000001u;
constexpr int WAIT_MS = 2000;  // long enough for loopback; only a lost datagram reaches it

Bytes pattern(int size) {
    Bytes bytes(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// Two bound loopback sockets; `sender` sends to `receiver`.
class Loopback : public ::testing::Test {
protected:
    UdpSocket sender, receiver;
    Address senderAddress, receiverAddress;

    void SetUp() override {
        ASSERT_EQ(netStartup(), 0);
        for (UdpSocket* sock : {&sender, &receiver}) {
            ASSERT_TRUE(udpOpen(sock)) << "socket, error " << lastSocketError();
            ASSERT_TRUE(udpBind(*sock, Address::v4(LOOPBACK, 0))) << "bind, error " << lastSocketError();
        }
        senderAddress = Address::v4(LOOPBACK, udpLocalPort(sender));
        receiverAddress = Address::v4(LOOPBACK, udpLocalPort(receiver));
    }
    void TearDown() override {
        udpClose(sender);
        udpClose(receiver);
    }
    void send(const Bytes& bytes, const Address& to) {
        ASSERT_TRUE(udpSend(sender, bytes.data(), static_cast<int>(bytes.size()), to))
            << "sendto, error " << lastSocketError();
    }
};

TEST_F(Loopback, NothingWaitingIsReportedAsWouldBlock) {
    uint8_t buf[16];
    Address from;
    EXPECT_EQ(udpReceive(receiver, buf, 16, &from, 0), UDP_WOULD_BLOCK);
    EXPECT_EQ(udpReceive(receiver, buf, 16, &from, 20), UDP_WOULD_BLOCK);
    Datagram batch[2] = {{buf, 0, {}}, {buf, 0, {}}};
    EXPECT_EQ(udpReceiveBatch(receiver, batch, 2, 16, 0), UDP_WOULD_BLOCK);
    bool ready = true;
    EXPECT_EQ(udpWaitAny(&receiver, 1, &ready, 20), 0);
    EXPECT_FALSE(ready);
}

// A datagram longer than the buffer is its first `capacity` bytes (Windows
// reports it as an error of its own); the rest is gone, not the next datagram.
TEST_F(Loopback, DatagramsArriveWholeOrCutToCapacity) {
    struct Case {
        int sent;
        int capacity;
    };
    for (const Case c : {Case{0, 256}, Case{14, 256}, Case{256, 256}, Case{257, 256}, Case{1000, 256}}) {
        SCOPED_TRACE(testing::Message() << c.sent << " bytes into " << c.capacity);
        const Bytes sent = pattern(c.sent);
        send(sent, receiverAddress);
        send(Bytes{0xE0}, receiverAddress);
        Bytes buf(static_cast<size_t>(c.capacity) + 1, 0);
        Address from;
        const int got = udpReceive(receiver, buf.data(), c.capacity, &from, WAIT_MS);
        const int expected = c.sent < c.capacity ? c.sent : c.capacity;
        ASSERT_EQ(got, expected) << "error " << lastSocketError();
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + got), Bytes(sent.begin(), sent.begin() + expected));
        EXPECT_EQ(buf[static_cast<size_t>(c.capacity)], 0) << "wrote past the capacity";
        EXPECT_EQ(from, senderAddress);
        ASSERT_EQ(udpReceive(receiver, buf.data(), c.capacity, &from, WAIT_MS), 1);
        EXPECT_EQ(buf[0], 0xE0);
    }
}

// A datagram to a closed port draws an ICMP "port unreachable"; on Windows that
// fails the sender's next receive unless the socket is told otherwise.
TEST_F(Loopback, AReplyToAClosedPortDoesNotFailTheNextReceive) {
    UdpSocket closed;
    ASSERT_TRUE(udpOpen(&closed));
    ASSERT_TRUE(udpBind(closed, Address::v4(LOOPBACK, 0)));
    const Address gone = Address::v4(LOOPBACK, udpLocalPort(closed));
    udpClose(closed);
    for (int i = 0; i < 3; ++i) send(Bytes{0xC0}, gone);
    uint8_t byte = 0;
    ASSERT_TRUE(udpSend(receiver, &byte, 1, senderAddress));
    uint8_t buf[16];
    Address from;
    EXPECT_EQ(udpReceive(sender, buf, 16, &from, WAIT_MS), 1) << "error " << lastSocketError();
    EXPECT_EQ(from, receiverAddress);
    EXPECT_EQ(udpReceive(sender, buf, 16, &from, 0), UDP_WOULD_BLOCK) << "error " << lastSocketError();
}

TEST_F(Loopback, BatchesGoAndComeInOrder) {
    std::vector<Bytes> payloads = {pattern(1), pattern(14), pattern(0), pattern(300)};
    std::vector<Datagram> out;
    for (Bytes& p : payloads) out.push_back(Datagram{p.data(), static_cast<int>(p.size()), receiverAddress});
    ASSERT_EQ(udpSendBatch(sender, out.data(), static_cast<int>(out.size())), 4) << "error " << lastSocketError();

    constexpr int CAPACITY = 256;
    std::vector<Bytes> buffers(8, Bytes(CAPACITY));
    std::vector<Datagram> in;
    for (Bytes& b : buffers) in.push_back(Datagram{b.data(), 0, {}});
    int got = 0;
    while (got < 4) {
        const int more = udpReceiveBatch(receiver, in.data() + got, 8 - got, CAPACITY, WAIT_MS);
        ASSERT_GT(more, 0) << "after " << got << " datagrams, error " << lastSocketError();
        got += more;
    }
    ASSERT_EQ(got, 4);
    for (size_t i = 0; i < payloads.size(); ++i) {
        const std::ptrdiff_t length = payloads[i].size() < CAPACITY ? static_cast<std::ptrdiff_t>(payloads[i].size()) : CAPACITY;
        EXPECT_EQ(Bytes(buffers[i].begin(), buffers[i].begin() + in[i].length),
                  Bytes(payloads[i].begin(), payloads[i].begin() + length))
            << "datagram " << i;
        EXPECT_EQ(in[i].peer, senderAddress);
    }
}

TEST_F(Loopback, WaitAnyMarksOnlyTheReadableSockets) {
    send(Bytes{1}, receiverAddress);
    const UdpSocket socks[2] = {sender, receiver};
    bool ready[2] = {true, false};
    EXPECT_EQ(udpWaitAny(socks, 2, ready, WAIT_MS), 1);
    EXPECT_FALSE(ready[0]);
    EXPECT_TRUE(ready[1]);
}

TEST_F(Loopback, BufferSizesAreGrantedWithinTheRequest) {
    const int granted = udpSetBufferSizes(receiver, 1 << 20);
    EXPECT_GE(granted, 4096);
    EXPECT_LE(granted, 1 << 20);
}

}  // namespace

}  // namespace skirmish
