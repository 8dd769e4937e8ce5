/*
 * Passes datagrams between the host and the inner port and posts what actually moved to the
 * recorder. The inner call comes first and its result is returned unchanged, recording or not.
 * Receives, idle turns and sends draw their stamps from one sequence.
 */
#include "server/recording_port.h"

#include <chrono>

#include "skirmish/version.h"

namespace skirmish {

RecordingStart recordingStartOf(const Host& host, HostClock clock, bool consoleIsTerminal) {
    RecordingStart start;
    start.version = SKIRMISH_VERSION;
    start.startedUtc = utcNowText();
    start.ticksPerSecond = clock.ticksPerSecond;
    start.startReading = clock.now();
    start.startWallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    start.server = host.boundAddress();
    start.consoleIsTerminal = consoleIsTerminal;
    start.options = host.optionsShown();
    return start;
}

Timestamp RecordingPort::stamp(Timestamp reading) {
    // A reading at or behind the last stamp moves one past it: last_ 100 and reading 98 give 101.
    if (reading <= last_) reading = last_ + 1;
    last_ = reading;
    return reading;
}

int RecordingPort::receiveBatch(const Datagram** batch) {
    const int got = inner_.receiveBatch(batch);
    if (!recorder_.recording()) return got;
    const Timestamp at = stamp(turnAt_ != 0 ? turnAt_ : clock_.now());
    if (got > 0) {
        count(recorder_.post(RecordKind::Received, at, *batch, got));
    } else if (got == UDP_WOULD_BLOCK) {
        // The idle turn's loss is the growth of the running total: 7 before and 8 after count one
        // drop.
        const uint64_t before = recorder_.dropped();
        recorder_.postIdleTurn(at);
        count(static_cast<int>(recorder_.dropped() - before));
    }
    return got;
}

int RecordingPort::sendBatch(const Datagram* batch, int count) {
    const int sent = inner_.sendBatch(batch, count);
    // Records the first `sent` datagrams, not all that were asked for; the parameter hides
    // count(), hence this->.
    if (sent > 0 && recorder_.recording()) this->count(recorder_.post(RecordKind::Sent, stamp(clock_.now()), batch, sent));
    return sent;
}

}  // namespace skirmish
