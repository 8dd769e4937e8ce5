#pragma once
// Where the host's datagrams come from and go to: the UDP socket in the
// server, memory in the tests. The port owns the receive buffers, so that a
// wait may already take what arrives (one system call, not two).
#include "platform/platform.h"
#include "protocol/wire.h"

namespace skirmish {

// Datagrams taken per receive: a burst of reports waits in the kernel, not on the wire.
constexpr int PORT_BATCH_SIZE = 32;

// A batch's worth of receive buffers, each datagram's data pointing at its own.
struct ReceiveBuffers {
    uint8_t bytes[PORT_BATCH_SIZE][RECV_BUFFER_SIZE] = {};
    Datagram datagrams[PORT_BATCH_SIZE];

    ReceiveBuffers() {
        for (int i = 0; i < PORT_BATCH_SIZE; ++i) datagrams[i].data = bytes[i];
    }
    ReceiveBuffers(const ReceiveBuffers&) = delete;
    ReceiveBuffers& operator=(const ReceiveBuffers&) = delete;
};

class DatagramPort {
public:
    virtual ~DatagramPort() = default;
    // The host begins a turn at `now`, the one time every part of the turn
    // reads (a recording port stamps the turn's datagrams with it).
    virtual void startTurn(Timestamp now) { (void)now; }
    // The datagrams queued, up to PORT_BATCH_SIZE, each cut to RECV_BUFFER_SIZE:
    // points *batch at them (the port's buffers, until its next call) and
    // returns how many; UDP_WOULD_BLOCK when none is, -1 on failure (lastError).
    virtual int receiveBatch(const Datagram** batch) = 0;
    // Sends batch[0..count) in order: how many went before the first failure
    // (count when all went; lastError when fewer).
    virtual int sendBatch(const Datagram* batch, int count) = 0;
    // Waits until a datagram is queued, a stop is requested or timeoutMs ends
    // (< 0: no end).
    virtual void wait(int timeoutMs) = 0;
    // The error code of the last failed receive or send.
    virtual int lastError() const = 0;
};

}  // namespace skirmish
