/*
 * Wires an optional recorder into the server's start-up: open() creates it, port() puts the
 * recording port in front of the real one, and start() hands over the header and hooks the
 * operator's actions. Without a recorder the later steps pass through or do nothing. start() uses
 * port_ once a recorder exists, so port() has to come before it.
 */
#include "server/recording.h"

#include "platform/platform.h"
#include "record/recorder.h"
#include "server/recording_port.h"

namespace skirmish {

void recordOperatorActions(Host& host, Recorder& recorder, const RecordingPort& port) {
    // The callback holds references, so recorder and port must outlive the last operator action.
    host.moderation().onOperatorAction = [&recorder, &port](const char* action) {
        recorder.postOperatorAction(port.turnStamp(), action);
    };
}

int64_t bansInForce(Host& host) { return static_cast<int64_t>(host.moderation().bans.size()); }

Recording::Recording() = default;
Recording::~Recording() { stop(0); }

bool Recording::open(const ServerOptions& options, NoticeSink notices, std::string* error) {
    if (options.record.empty()) return true;
    RecorderLimits limits;
    limits.maxBytes = options.recordMaxBytes;
    recorder_ = std::make_unique<Recorder>(limits, std::move(notices));
    if (recorder_->open(options.record, error)) return true;
    // With the failed recorder dropped, port(), start() and stop() behave as without --record.
    recorder_.reset();
    return false;
}

DatagramPort& Recording::port(DatagramPort& inner, HostClock clock) {
    clock_ = clock;
    if (!recorder_) return inner;
    port_ = std::make_unique<RecordingPort>(inner, clock, *recorder_);
    return *port_;
}

HostClock Recording::clock() const { return port_ ? port_->clock() : clock_; }

void Recording::start(Host& host, bool consoleIsTerminal) {
    if (!recorder_) return;
    port_->countDropsIn(&host.counters().recordDropped);
    RecordingStart start = recordingStartOf(host, clock_, consoleIsTerminal);
    start.bansInForce = bansInForce(host);
    recorder_->start(start);
    recordOperatorActions(host, *recorder_, *port_);
}

void Recording::stop(int status) {
    if (recorder_) recorder_->stop(clock_.now(), status);
}

}  // namespace skirmish
