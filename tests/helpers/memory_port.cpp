#include "tests/helpers/memory_port.h"

#include <algorithm>
#include <cstring>

namespace skirmish {

int MemoryPort::receiveBatch(const Datagram** batch) {
    *batch = buffers_.datagrams;
    if (receiveError_ != 0) {
        error_ = receiveError_;
        receiveError_ = 0;
        return -1;
    }
    int got = 0;
    while (got < PORT_BATCH_SIZE && !queued_.empty()) {
        const SentDatagram& next = queued_.front();
        Datagram& into = buffers_.datagrams[got++];
        into.length = static_cast<int>(std::min<size_t>(next.bytes.size(), RECV_BUFFER_SIZE));
        if (into.length > 0) std::memcpy(into.data, next.bytes.data(), static_cast<size_t>(into.length));
        into.peer = next.to;
        queued_.pop_front();
    }
    return got > 0 ? got : UDP_WOULD_BLOCK;
}

int MemoryPort::sendBatch(const Datagram* batch, int count) {
    for (int i = 0; i < count; ++i) {
        if (sendError_ != 0 && batch[i].peer == failingPeer_) {
            error_ = sendError_;
            return i;
        }
        sent.push_back({std::vector<uint8_t>(batch[i].data, batch[i].data + batch[i].length), batch[i].peer});
    }
    return count;
}

// Nothing arrives while the host waits: the wait lasts its whole limit (a
// second when it has none, so that a loop without timers still moves on).
void MemoryPort::wait(int timeoutMs) {
    waits.push_back(timeoutMs);
    if (clock_ != nullptr && queued_.empty()) clock_->advanceMs(timeoutMs < 0 ? 1000 : timeoutMs);
}

}  // namespace skirmish
