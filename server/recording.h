#pragma once
// --record in the server: the recorder, and the recording port between the
// host and the UDP port, wired in the order of the start-up. Without --record
// it does nothing and the host uses the UDP port itself. A build without
// libpcap refuses --record.
#include <memory>
#include <string>

#include "log/event_log.h"
#include "server/datagram_port.h"
#include "server/host.h"
#include "server/options.h"

namespace skirmish {

class Recorder;
class RecordingPort;

// The operator's changes (kicks, bans, reloads of the ban file) into the
// recording, stamped with the turn they were made in; and the bans in force
// as the match starts into `start`'s header.
void recordOperatorActions(Host& host, Recorder& recorder, const RecordingPort& port);
int64_t bansInForce(Host& host);

class Recording {
public:
    Recording();
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // With --record, creates the files: false, with the OS's text, when they
    // cannot be opened or written (a start-up error).
    bool open(const ServerOptions& options, NoticeSink notices, std::string* error);
    // The port for the host: one that records into `inner` while recording.
    DatagramPort& port(DatagramPort& inner, HostClock clock);
    // The clock for the host: `clock` read through the recording port while
    // recording (after port()).
    HostClock clock() const;
    // Once the port is bound, just before the host starts: the side file's
    // header, and the drops counted in the host's counters.
    void start(Host& host, bool consoleIsTerminal);
    // The end line with the exit status; everything queued is written.
    void stop(int status);

private:
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<RecordingPort> port_;
    HostClock clock_;
};

}  // namespace skirmish
