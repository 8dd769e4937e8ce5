#pragma once
// A datagram port and a clock in memory, for stepping the host in tests: the
// test queues datagrams and sets the time, the host takes them on its turn,
// the test reads what it sent. A wait moves the clock on by its limit, so a
// serve() over this port runs in simulated time.
#include <cstdint>
#include <deque>
#include <vector>

#include "server/datagram_port.h"
#include "server/host.h"

namespace skirmish {

class ManualClock {
public:
    static constexpr Timestamp TICKS_PER_SECOND = 1000000000u;

    Timestamp now() const { return now_; }
    void set(Timestamp at) { now_ = at; }
    void advanceMs(int64_t ms) { now_ += static_cast<Timestamp>(ms) * (TICKS_PER_SECOND / 1000); }
    HostClock hostClock() {
        return HostClock{[](void* self) { return static_cast<ManualClock*>(self)->now_; }, this, TICKS_PER_SECOND};
    }

private:
    Timestamp now_ = 1000 * TICKS_PER_SECOND;  // far from 0, which the status publisher reads as "never"
};

struct SentDatagram {
    std::vector<uint8_t> bytes;
    Address to;
};

class MemoryPort final : public DatagramPort {
public:
    explicit MemoryPort(ManualClock* clock = nullptr) : clock_(clock) {}

    void queue(const std::vector<uint8_t>& bytes, const Address& from) { queued_.push_back({bytes, from}); }
    size_t queued() const { return queued_.size(); }
    // The next receive fails with this error code (once).
    void failNextReceive(int code) { receiveError_ = code; }
    // Every send to this address fails with this error code.
    void failSendsTo(const Address& to, int code) {
        failingPeer_ = to;
        sendError_ = code;
    }

    std::vector<SentDatagram> sent;
    std::vector<int> waits;  // each wait's limit (ms)

    int receiveBatch(const Datagram** batch) override;
    int sendBatch(const Datagram* batch, int count) override;
    void wait(int timeoutMs) override;
    int lastError() const override { return error_; }

private:
    ManualClock* clock_;
    std::deque<SentDatagram> queued_;  // the sender in `to`
    ReceiveBuffers buffers_;
    int receiveError_ = 0;
    Address failingPeer_;
    int sendError_ = 0;
    int error_ = 0;
};

}  // namespace skirmish
