// --record in a build without libpcap (the Windows build): refused at start-up.
#include "server/recording.h"

namespace skirmish {

class Recorder {};
class RecordingPort {};

Recording::Recording() = default;
Recording::~Recording() = default;

bool Recording::open(const ServerOptions& options, NoticeSink, std::string* error) {
    if (options.record.empty()) return true;
    *error = "--record needs libpcap, which this build of skirmish-server does not have";
    return false;
}

DatagramPort& Recording::port(DatagramPort& inner, HostClock clock) {
    clock_ = clock;
    return inner;
}

void Recording::start(Host&, bool) {}
void Recording::stop(int) {}

}  // namespace skirmish
