#pragma once
// The Agones client as the server starts it, where the build has one: the
// implementation file is chosen by CMake (none on Windows).
#include <memory>
#include <string>

#include "common/loop_vitals.h"
#include "log/event_log.h"

namespace skirmish {

class AgonesThread {
public:
    virtual ~AgonesThread() = default;
    // POST /shutdown (when /ready was answered), then the thread ends.
    virtual void stop() = 0;
};

// Whether this build has an Agones client.
bool agonesInThisBuild();

// The client on a thread of its own, reading the loop's vitals, its failures
// told to `notices`; nullptr, with why, when there is none: not in this build,
// or the environment names no SDK server.
std::unique_ptr<AgonesThread> startAgones(const GameLoopVitals& vitals, NoticeSink notices, std::string* why);

}  // namespace skirmish
