#include "server/udp_port.h"

#include <cstdio>

namespace skirmish {

namespace {

// The socket buffer size asked for: a burst of reports waits in the kernel.
constexpr int SOCKET_BUFFER_BYTES = 8 << 20;

}  // namespace

bool UdpPort::open(const Address& local, PortFailure* failure) {
    if (const int code = netStartup(); code != 0) {
        *failure = PortFailure{"Error: startWinsock, error code: ", "start the network library for", code};
        return false;
    }
    std::puts("Winsock started!");
    if (!udpOpen(&sock_, local.family)) {
        *failure = PortFailure{"Error: The socket could not be created, error code: ", "create a socket for",
                               lastSocketError()};
        return false;
    }
    open_ = true;
    std::puts("UDP socket is created!");
    if (!udpBind(sock_, local)) {
        *failure = PortFailure{"Error: bind, error code: ", "bind", lastSocketError()};
        return false;
    }
    std::printf("Socket bound to port %u\n", static_cast<unsigned>(localPort()));
    udpSetBufferSizes(sock_, SOCKET_BUFFER_BYTES);
    return true;
}

void UdpPort::close() {
    if (open_) udpClose(sock_);
    open_ = false;
}

int UdpPort::receiveBatch(const Datagram** batch) {
    *batch = buffers_.datagrams;
    if (waited_ != NOT_WAITED) {
        const int got = waited_;
        waited_ = NOT_WAITED;
        return got;
    }
    const int got = udpReceiveBatch(sock_, buffers_.datagrams, PORT_BATCH_SIZE, RECV_BUFFER_SIZE, 0);
    if (got == -1) error_ = lastSocketError();
    return got;
}

int UdpPort::sendBatch(const Datagram* batch, int count) {
    const int sent = udpSendBatch(sock_, batch, count);
    if (sent < count) error_ = lastSocketError();
    return sent;
}

// One batched receive that waits for the first datagram: when the wait ends
// with datagrams, they are already taken.
void UdpPort::wait(int timeoutMs) {
    if (waited_ > 0) return;  // what the last wait took is still to be handled
    waited_ = udpReceiveBatch(sock_, buffers_.datagrams, PORT_BATCH_SIZE, RECV_BUFFER_SIZE, timeoutMs);
    if (waited_ == -1) error_ = lastSocketError();
}

}  // namespace skirmish
