#pragma once
// A recorded match fed through the host again: the turns as the recording
// holds them (the datagrams each took, at its clock reading, and the turns
// that took none), the host stepped with a clock set to each turn's reading,
// each reply it computes held against the one recorded.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "record/recording_meta.h"

namespace skirmish {

struct RecordedDatagram {
    Address peer;
    std::vector<uint8_t> bytes;
};

struct RecordedTurn {
    Timestamp at = 0;
    std::vector<RecordedDatagram> received;
    std::vector<RecordedDatagram> sent;
};

struct LoadedRecording {
    RecordingMeta meta;
    std::vector<RecordedTurn> turns;  // in order
    // What was cut short (a full disk, a stop that could not wait): the
    // capture's last record or the side file's last line, taken as the end.
    std::vector<std::string> cuts;
};

// Reads FILE and FILE.meta; false with what failed in error. A last record
// or line cut short is left out, and said in cuts.
bool loadRecording(const std::string& path, LoadedRecording* out, std::string* error);

struct ReplayOptions {
    bool check = false;       // compare the replies; print only the outcome
    double untilSeconds = -1;  // stop there and print the match (< 0: replay it all)
};

// The first reply that differs: where, and both versions (empty `replayedSent`
// or `recordedSent` when one side has no reply there).
struct ReplyDifference {
    Timestamp at = 0;
    Address peer;          // the replayed reply's, else the recorded one's
    Address recordedPeer;  // where the recorded reply went
    std::vector<uint8_t> request;
    std::vector<uint8_t> recorded;
    std::vector<uint8_t> replayed;
    bool recordedSent = true;
    bool replayedSent = true;
};

struct ReplayOutcome {
    uint64_t requests = 0;
    uint64_t repliesCompared = 0;  // recorded replies met by a computed one
    uint64_t repliesIdentical = 0;
    bool differs = false;
    ReplyDifference first;
};

using ReplayConsole = std::function<void(std::string_view text)>;

// Replays the recording, writing the console (or, with check, nothing) to
// `console`; returns what it found. The options the host ran with come from
// the side file; false with the reason when they cannot be used.
bool replayRecording(const LoadedRecording& recording, const ReplayOptions& options, const ReplayConsole& console,
                     ReplayOutcome* outcome, std::string* error);

// "replayed N requests: M of M replies identical", or the first difference
// (with the operator's changes, when the recording holds any).
std::string checkReport(const LoadedRecording& recording, const ReplayOutcome& outcome);

// That the recording holds changes of the operator's a replay does not repeat
// (bans in force from the start, kicks, bans, ...) and where the first was;
// empty when it holds none.
std::string operatorActionsNote(const RecordingMeta& meta);

}  // namespace skirmish
