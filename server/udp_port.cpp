#include "server/udp_port.h"

#include <cstdio>

namespace skirmish {

namespace {

// The socket buffer size asked for: a burst of reports waits in the kernel.
constexpr int SOCKET_BUFFER_BYTES = 8 << 20;

void reportSocketError(const char* call, const Address& local, int code) {
    char address[ADDRESS_TEXT_SIZE];
    formatAddress(local, address);
    std::fprintf(stderr, "skirmish-server: cannot %s %s: %s\n", call, address, socketErrorText(code).c_str());
}

}  // namespace

int UdpPort::open(const Address& local) {
    if (const int code = netStartup(); code != 0) {
        std::printf("Error: startWinsock, error code: %ld\n", static_cast<long>(code));
        std::fflush(stdout);
        reportSocketError("start the network library for", local, code);
        return 1;
    }
    std::puts("Winsock started!");
    if (!udpOpen(&sock_, local.family)) {
        const int code = lastSocketError();
        std::printf("Error: The socket could not be created, error code: %d\n", code);
        std::fflush(stdout);
        reportSocketError("create a socket for", local, code);
        return 1;
    }
    open_ = true;
    std::puts("UDP socket is created!");
    if (!udpBind(sock_, local)) {
        const int code = lastSocketError();
        std::printf("Error: bind, error code: %d\n", code);
        std::fflush(stdout);
        reportSocketError("bind", local, code);
        return 1;
    }
    std::printf("Socket bound to port %u\n", static_cast<unsigned>(localPort()));
    udpSetBufferSizes(sock_, SOCKET_BUFFER_BYTES);
    return 0;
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
