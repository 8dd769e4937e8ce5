#pragma once
// The side file beside a recording (FILE.meta): what a replay needs besides
// the datagrams. A header written at the start (the version, the start time,
// the clock, the server's address, the options in force), then one line per
// turn that took no datagram (the timers ran then), and an end line when the
// server stopped. Plain text, one item a line. The operator's changes (a
// kick, a ban, the ban file read again) come from outside the datagrams, so
// that a replay cannot repeat them: the side file notes each one and the bans
// in force at the start, for a replay to say so.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/shown_value.h"
#include "common/timestamp.h"

namespace skirmish {

struct RecordingStart {
    std::string version;
    std::string startedUtc;           // "2026-12-19T03:30:00.123Z"
    Timestamp ticksPerSecond = 1;     // the host clock's rate
    Timestamp startReading = 0;       // the host clock when the match started
    int64_t startWallNs = 0;          // the wall clock then, ns since 1970 (the capture's time stamps)
    Address server;                   // the address bound, with the port
    bool consoleIsTerminal = false;   // the console escaped control bytes
    int64_t bansInForce = 0;          // at the start (from a ban file)
    std::vector<NamedValue> options;  // every option in force
};

// The side file's name for a recording.
std::string recordingMetaPath(const std::string& recording);

// The header's lines.
std::string recordingMetaHeader(const RecordingStart& start);
// A turn that took no datagram, and the end (the server's exit status).
std::string recordingIdleTurnLine(Timestamp at);
std::string recordingEndLine(Timestamp at, int status);
// A change the operator made in the turn stamped `at` ("kick", "ban", ...: one word).
std::string recordingOperatorActionLine(Timestamp at, std::string_view action);

// The host clock's reading as a capture time stamp (ns since 1970), and back.
int64_t recordingWallNs(const RecordingStart& start, Timestamp reading);
Timestamp recordingReading(const RecordingStart& start, int64_t wallNs);

struct OperatorAction {
    Timestamp at = 0;
    std::string action;
};

struct RecordingMeta {
    RecordingStart start;
    std::vector<Timestamp> idleTurns;  // in order
    std::vector<OperatorAction> operatorActions;  // in order
    bool ended = false;
    Timestamp endAt = 0;
    int status = 0;
};

// Reads a side file's text; false with the line at fault in error.
bool parseRecordingMeta(const std::string& text, RecordingMeta* out, std::string* error);

}  // namespace skirmish
