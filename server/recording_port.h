#pragma once
// A datagram port that records: every datagram the host takes from the port
// beneath and every reply it sends there goes to the recorder, stamped with
// the host's clock; so does each turn that took nothing, when the timers ran
// alone. The stamps strictly increase from turn to turn, so that the
// datagrams of one turn share a stamp no other turn has.
#include <cstdint>

#include "record/recorder.h"
#include "record/recording_meta.h"
#include "server/datagram_port.h"
#include "server/host.h"

namespace skirmish {

// The side file's header for a host about to start: the version, the time,
// the clock now, the address bound and the options in force.
RecordingStart recordingStartOf(const Host& host, HostClock clock, bool consoleIsTerminal);

class RecordingPort final : public DatagramPort {
public:
    RecordingPort(DatagramPort& inner, HostClock clock, Recorder& recorder)
        : inner_(inner), clock_(clock), recorder_(recorder) {}

    // The host's clock through the port: the port keeps each reading, so that
    // the datagrams a turn takes are stamped with the time the turn was given
    // (the last reading before its receive), which a replay gives it again.
    HostClock clock() { return HostClock{readThrough, this, clock_.ticksPerSecond}; }

    // The stamp of the turn under way (its receive's, or its sends' since).
    Timestamp turnStamp() const { return last_; }

    // Datagrams the full queue dropped are added here too (the host's counter).
    void countDropsIn(uint64_t* counter) { drops_ = counter; }

    int receiveBatch(const Datagram** batch) override;
    int sendBatch(const Datagram* batch, int count) override;
    void wait(int timeoutMs) override { inner_.wait(timeoutMs); }
    int lastError() const override { return inner_.lastError(); }

private:
    static Timestamp readThrough(void* self) {
        auto* port = static_cast<RecordingPort*>(self);
        port->lastReading_ = port->clock_.now();
        return port->lastReading_;
    }
    Timestamp stamp(Timestamp reading);
    void count(int dropped) {
        if (dropped > 0 && drops_ != nullptr) *drops_ += static_cast<uint64_t>(dropped);
    }

    DatagramPort& inner_;
    HostClock clock_;
    Recorder& recorder_;
    uint64_t* drops_ = nullptr;
    Timestamp last_ = 0;         // the last stamp given
    Timestamp lastReading_ = 0;  // the host's last reading of its clock
};

}  // namespace skirmish
