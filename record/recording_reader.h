#pragma once
// A recording read back: the capture's datagrams gathered into the turns the
// server took them in (those of one turn share its stamp, each reply after
// its request), the turns that took nothing put in among them from the side
// file, and what was cut short. The writer's side is recorder.h.
#include <cstdint>
#include <string>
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

}  // namespace skirmish
