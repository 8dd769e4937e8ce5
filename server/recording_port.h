#pragma once
// A datagram port that records: every datagram the host takes from the port
// beneath goes to the recorder stamped with its turn's time, the one the host
// hands every part of the turn and a replay hands it again; so does each turn
// that took nothing, when the timers ran alone. The replies it sends are
// stamped with the clock as they go. The stamps strictly increase from turn
// to turn, so that the datagrams of one turn share a stamp no other turn has.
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

    // The stamp of the turn under way (its receive's, or its sends' since).
    Timestamp turnStamp() const { return last_; }

    // Datagrams the full queue dropped are added here too (the host's counter).
    void countDropsIn(uint64_t* counter) { drops_ = counter; }

    void startTurn(Timestamp now) override {
        turnAt_ = now;
        inner_.startTurn(now);
    }
    int receiveBatch(const Datagram** batch) override;
    int sendBatch(const Datagram* batch, int count) override;
    void wait(int timeoutMs) override { inner_.wait(timeoutMs); }
    int lastError() const override { return inner_.lastError(); }

private:
    Timestamp stamp(Timestamp reading);
    void count(int dropped) {
        if (dropped > 0 && drops_ != nullptr) *drops_ += static_cast<uint64_t>(dropped);
    }

    DatagramPort& inner_;
    HostClock clock_;
    Recorder& recorder_;
    uint64_t* drops_ = nullptr;
    Timestamp last_ = 0;         // the last stamp given
    Timestamp turnAt_ = 0;       // the time of the turn under way; 0: none began
};

}  // namespace skirmish
