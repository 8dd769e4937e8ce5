// The platform layer over loopback sockets: what the host and the clients rely
// on from it, the same on every platform (a Windows build runs these under its
// emulator too).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/address_text.h"
#include "platform/platform.h"
#include "tests/unbound_port.h"

namespace skirmish {

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t LOOPBACK = 0x7F000001u;
constexpr int WAIT_MS = 10000;  // long enough for loopback on a busy machine; only a lost datagram reaches it

Bytes pattern(int size) {
    Bytes bytes(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// How the two sockets of a test are bound, and what each sees of the other:
// a dual-stack receiver (bound to ::) sees an IPv4 sender as its IPv4 Address.
struct Endpoints {
    const char* name;
    Address senderLocal;    // port 0
    Address receiverLocal;  // port 0
    Address receiverReach;  // what the sender sends to, without the port
    Address senderSeen;     // what the receiver sees, without the port
};
const Address V4 = Address::v4(LOOPBACK, 0);
const Address V6 = Address::v6(IPV6_LOOPBACK, 0);
const Address V6_ANY = Address::v6(IPV6_ANY, 0);
const Endpoints ENDPOINTS[] = {
    {"Ipv4", V4, V4, V4, V4},
    {"Ipv6", V6, V6, V6, V6},
    {"DualStackFromIpv4", V4, V6_ANY, V4, V4},
    {"DualStackFromIpv6", V6, V6_ANY, V6, V6},
};

Address withPort(Address address, uint16_t port) {
    address.port = port;
    return address;
}

// Two bound loopback sockets; `sender` sends to `receiver`.
class Loopback : public ::testing::TestWithParam<Endpoints> {
protected:
    UdpSocket sender, receiver;
    Address senderAddress, receiverAddress;

    void SetUp() override {
        ASSERT_EQ(netStartup(), 0);
        const Endpoints& e = GetParam();
        ASSERT_TRUE(udpOpen(&sender, e.senderLocal.family)) << "socket, error " << lastSocketError();
        ASSERT_TRUE(udpBind(sender, e.senderLocal)) << "bind, error " << lastSocketError();
        ASSERT_TRUE(udpOpen(&receiver, e.receiverLocal.family)) << "socket, error " << lastSocketError();
        ASSERT_TRUE(udpBind(receiver, e.receiverLocal)) << "bind, error " << lastSocketError();
        senderAddress = withPort(e.senderSeen, udpLocalPort(sender));
        receiverAddress = withPort(e.receiverReach, udpLocalPort(receiver));
    }
    void TearDown() override {
        udpClose(sender);
        udpClose(receiver);
    }
    void send(const Bytes& bytes, const Address& to) {
        ASSERT_TRUE(udpSend(sender, bytes.data(), static_cast<int>(bytes.size()), to))
            << "sendto, error " << lastSocketError();
    }
    // A port of the receiver's kind that nothing is bound to now.
    Address closedPort() { return withPort(GetParam().receiverReach, unboundPort(GetParam().receiverLocal)); }
};

INSTANTIATE_TEST_SUITE_P(Families, Loopback, ::testing::ValuesIn(ENDPOINTS),
                         [](const ::testing::TestParamInfo<Endpoints>& info) { return std::string(info.param.name); });

TEST_P(Loopback, NothingWaitingIsReportedAsWouldBlock) {
    uint8_t buf[16];
    Address from;
    EXPECT_EQ(udpReceive(receiver, buf, 16, &from, 0), UDP_WOULD_BLOCK);
    EXPECT_EQ(udpReceive(receiver, buf, 16, &from, 20), UDP_WOULD_BLOCK);
    Datagram batch[2] = {{buf, 0, {}, {}}, {buf, 0, {}, {}}};
    EXPECT_EQ(udpReceiveBatch(receiver, batch, 2, 16, 0), UDP_WOULD_BLOCK);
    bool ready = true;
    EXPECT_EQ(udpWaitAny(&receiver, 1, &ready, 20), 0);
    EXPECT_FALSE(ready);
}

// A datagram longer than the buffer is its first `capacity` bytes (Windows
// reports it as an error of its own); the rest is gone, not the next datagram.
TEST_P(Loopback, DatagramsArriveWholeOrCutToCapacity) {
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
TEST_P(Loopback, AReplyToAClosedPortDoesNotFailTheNextReceive) {
    const Address gone = closedPort();
    for (int i = 0; i < 3; ++i) send(Bytes{0xC0}, gone);
    uint8_t byte = 0;
    ASSERT_TRUE(udpSend(receiver, &byte, 1, senderAddress));
    uint8_t buf[16];
    Address from;
    EXPECT_EQ(udpReceive(sender, buf, 16, &from, WAIT_MS), 1) << "error " << lastSocketError();
    EXPECT_EQ(from, receiverAddress);
    EXPECT_EQ(udpReceive(sender, buf, 16, &from, 0), UDP_WOULD_BLOCK) << "error " << lastSocketError();
}

// A blocking batch receive returns as soon as one datagram is in, with what is
// queued then: it never waits for a full batch (a quiet server would answer a
// ping only after the socket's receive time-out). A second datagram follows
// once the receive has returned, or after a while if it still waits: then it
// is in the batch, and the receive waited.
TEST_P(Loopback, ABlockingBatchReceiveReturnsWithWhatIsQueued) {
    const Bytes first = pattern(14);
    send(first, receiverAddress);
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    std::thread later([&] {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::milliseconds(WAIT_MS), [&] { return returned; });
        }
        const Bytes second = pattern(3);
        udpSend(sender, second.data(), static_cast<int>(second.size()), receiverAddress);
    });
    constexpr int CAPACITY = 256;
    std::vector<Bytes> buffers(32, Bytes(CAPACITY));
    std::vector<Datagram> in;
    for (Bytes& b : buffers) in.push_back(Datagram{b.data(), 0, {}, {}});
    int got = 0;
    for (int tries = 0; tries < 20 && got == 0; ++tries) {  // a stop-check wake-up returns nothing
        got = udpReceiveBatch(receiver, in.data(), 32, CAPACITY, -1);
        if (got == UDP_WOULD_BLOCK) got = 0;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
    }
    changed.notify_all();
    later.join();
    EXPECT_EQ(got, 1);
    EXPECT_EQ(in[0].length, 14);
}

// Wine's WSAPoll never marks a socket readable for a pending ICMP error, so a
// refusal is invisible to a waiting receive there (Windows itself reports it).
bool refusalsInvisible() { return std::getenv("SKIRMISH_UNDER_EMULATOR") != nullptr; }

// A client's connected socket is told when nothing listens at its peer, on
// the next receive, instead of waiting out its time-out.
TEST_P(Loopback, AConnectedSocketHearsThatNothingListens) {
    if (refusalsInvisible()) GTEST_SKIP() << "the emulator does not report refused peers to a wait";
    const Address gone = closedPort();
    ASSERT_TRUE(udpConnect(sender, gone)) << "connect, error " << lastSocketError();
    send(Bytes{0xE0}, gone);
    uint8_t buf[16];
    Address from;
    EXPECT_EQ(udpReceive(sender, buf, 16, &from, WAIT_MS), -1);
    const int code = lastSocketError();
    EXPECT_TRUE(isRefusedSocketError(code)) << "error " << code << ": " << socketErrorText(code);
    const std::string text = socketErrorText(code);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n') << text;
    EXPECT_NE(text, socketErrorText(0));
}

// The batch of one receive per datagram, when its first receive fails while
// a datagram is already queued behind the failure: the batch is that failure,
// never the length of the datagram read as a count.
TEST_P(Loopback, OneByOneBatchReportsAFailureNotALength) {
    if (refusalsInvisible()) GTEST_SKIP() << "the emulator does not report refused peers to a wait";
    const Address gone = closedPort();
    ASSERT_TRUE(udpConnect(sender, gone)) << "connect, error " << lastSocketError();
    send(Bytes{0xE0}, gone);
    bool ready = false;
    ASSERT_EQ(udpWaitAny(&sender, 1, &ready, WAIT_MS), 1) << "the refusal did not arrive";
    // Now something listens there, and answers with 5 bytes.
    UdpSocket peer;
    ASSERT_TRUE(udpOpen(&peer, GetParam().receiverLocal.family));
    ASSERT_TRUE(udpBind(peer, withPort(GetParam().receiverLocal, gone.port))) << "error " << lastSocketError();
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(udpSend(peer, five, 5, withPort(GetParam().senderSeen, udpLocalPort(sender))));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let loopback queue it behind the error

    constexpr int CAPACITY = 16;
    std::vector<Bytes> buffers(4, Bytes(CAPACITY));
    std::vector<Datagram> in;
    for (Bytes& b : buffers) in.push_back(Datagram{b.data(), 0, {}, {}});
    const int first = udpReceiveEach(sender, in.data(), 4, CAPACITY, WAIT_MS);
    EXPECT_EQ(first, -1);
    EXPECT_TRUE(isRefusedSocketError(lastSocketError())) << "error " << lastSocketError();
    ASSERT_EQ(udpReceiveEach(sender, in.data(), 4, CAPACITY, WAIT_MS), 1) << "error " << lastSocketError();
    EXPECT_EQ(in[0].length, 5);
    EXPECT_EQ(in[0].peer, gone);
    EXPECT_EQ(udpReceiveEach(sender, in.data(), 4, CAPACITY, 0), UDP_WOULD_BLOCK);
    udpClose(peer);
}

TEST_P(Loopback, BatchesGoAndComeInOrder) {
    std::vector<Bytes> payloads = {pattern(1), pattern(14), pattern(0), pattern(300)};
    std::vector<Datagram> out;
    for (Bytes& p : payloads) out.push_back(Datagram{p.data(), static_cast<int>(p.size()), receiverAddress, {}});
    ASSERT_EQ(udpSendBatch(sender, out.data(), static_cast<int>(out.size())), 4) << "error " << lastSocketError();

    constexpr int CAPACITY = 256;
    std::vector<Bytes> buffers(8, Bytes(CAPACITY));
    std::vector<Datagram> in;
    for (Bytes& b : buffers) in.push_back(Datagram{b.data(), 0, {}, {}});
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

TEST_P(Loopback, WaitAnyMarksOnlyTheReadableSockets) {
    send(Bytes{1}, receiverAddress);
    const UdpSocket socks[2] = {sender, receiver};
    bool ready[2] = {true, false};
    EXPECT_EQ(udpWaitAny(socks, 2, ready, WAIT_MS), 1);
    EXPECT_FALSE(ready[0]);
    EXPECT_TRUE(ready[1]);
}

TEST_P(Loopback, BufferSizesAreGrantedWithinTheRequest) {
    const int granted = udpSetBufferSizes(receiver, 1 << 20);
    EXPECT_GE(granted, 4096);
    EXPECT_LE(granted, 1 << 20);
}

// A dual-stack socket holds the IPv4 side of its port too.
TEST(DualStack, BindingTheAnyAddressTakesTheIpv4PortToo) {
    ASSERT_EQ(netStartup(), 0);
    UdpSocket both;
    ASSERT_TRUE(udpOpen(&both, AddressFamily::Ipv6));
    ASSERT_TRUE(udpBind(both, V6_ANY)) << "error " << lastSocketError();
    UdpSocket v4;
    ASSERT_TRUE(udpOpen(&v4));
    EXPECT_FALSE(udpBind(v4, Address::v4(0, udpLocalPort(both))));
    udpClose(v4);
    udpClose(both);
}

TEST(AddressText, LiteralsOfBothFamiliesRoundTrip) {
    const struct {
        const char* literal;
        const char* text;  // with port 80
    } cases[] = {
        {"127.0.0.1", "127.0.0.1:80"},
        {"0.0.0.0", "0.0.0.0:80"},
        {"255.255.255.255", "255.255.255.255:80"},
        {"::1", "[::1]:80"},
        {"::", "[::]:80"},
        {"::ffff:1.2.3.4", "[::ffff:1.2.3.4]:80"},
        {"2001:DB8:0:0:8:800:200C:417A", "[2001:db8::8:800:200c:417a]:80"},
        {"fe80::1%4294967295", "[fe80::1%4294967295]:80"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:80"},
    };
    for (const auto& c : cases) {
        Address parsed;
        ASSERT_TRUE(parseAddress(c.literal, 80, &parsed)) << c.literal;
        EXPECT_EQ(addressText(parsed), c.text);
        Address again;
        const std::string text = c.text;
        const std::string inner = text[0] == '[' ? text.substr(1, text.find(']') - 1) : text.substr(0, text.find(':'));
        ASSERT_TRUE(parseAddress(inner, 80, &again)) << inner;
        EXPECT_EQ(again, parsed) << c.literal;
    }
    char longest[ADDRESS_TEXT_SIZE];
    Address widest = Address::v6({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF},
                                 65535, 4294967295u);
    EXPECT_EQ(formatAddress(widest, longest), 58);
    EXPECT_EQ(std::string(longest), "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff%4294967295]:65535");
    for (const char* bad : {"", "localhost", "1.2.3", "1.2.3.4.5", "256.0.0.1", "[::1]", ":::", "1::2::3", "::1%",
                            "::1%eth0", "::1%-1", "127.0.0.1%1", "::1 "}) {
        Address out;
        EXPECT_FALSE(parseAddress(bad, 80, &out)) << "'" << bad << "'";
    }
}

TEST(AddressText, NamesResolveAndAnUnknownOneIsNamed) {
    ASSERT_EQ(netStartup(), 0);
    Address found;
    std::string error;
    ASSERT_TRUE(resolveAddress("localhost", 1234, &found, &error)) << error;
    EXPECT_TRUE(found == Address::v4(LOOPBACK, 1234) || found == Address::v6(IPV6_LOOPBACK, 1234)) << addressText(found);
    ASSERT_TRUE(resolveAddress("::1", 7, &found, &error)) << error;
    EXPECT_EQ(found, Address::v6(IPV6_LOOPBACK, 7));
    EXPECT_FALSE(resolveAddress("nowhere.invalid", 1234, &found, &error));
    EXPECT_EQ(error.rfind("cannot resolve host 'nowhere.invalid': ", 0), 0u) << error;
}

}  // namespace

}  // namespace skirmish
