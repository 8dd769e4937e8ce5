#pragma once
// The host's port over the UDP socket. open() prints the start-up lines; a
// wait is one batched receive with the time limit, and what it took is what
// the next receiveBatch returns.
#include "server/datagram_port.h"

namespace skirmish {

// Which step of opening the port failed: the console's Error line for it, the
// call as the operator reads it ("bind"), and the OS's error code.
struct PortFailure {
    const char* consoleLine = "";
    const char* call = "";
    int code = 0;
};

class UdpPort final : public DatagramPort {
public:
    UdpPort() = default;
    UdpPort(const UdpPort&) = delete;
    UdpPort& operator=(const UdpPort&) = delete;
    ~UdpPort() override { close(); }

    // Starts the network library, creates the socket and binds it to `local`,
    // printing the start-up lines. False, with the step that failed (whose line
    // the host prints), otherwise.
    bool open(const Address& local, PortFailure* failure);
    // The port bound (after binding to port 0).
    uint16_t localPort() const { return udpLocalPort(sock_); }
    void close();

    int receiveBatch(const Datagram** batch) override;
    int sendBatch(const Datagram* batch, int count) override;
    void wait(int timeoutMs) override;
    int lastError() const override { return error_; }

private:
    static constexpr int NOT_WAITED = -3;  // no wait since the last receive

    UdpSocket sock_;
    bool open_ = false;
    ReceiveBuffers buffers_;
    int waited_ = NOT_WAITED;  // what the last wait received: a count, UDP_WOULD_BLOCK or -1
    int error_ = 0;
};

}  // namespace skirmish
