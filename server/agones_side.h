#pragma once
// The Agones client as the server starts it, where the build has one: the
// implementation file is chosen by CMake (none on Windows).
#include <memory>
#include <string>

#include "common/game_server_handover.h"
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

// The client on a thread of its own, reading the loop's vitals, and the
// GameServer's watch on another, posting what it sees to `seen`; their
// failures told to `notices`. nullptr, with why, when there is none: not in
// this build, or the environment names no SDK server.
std::unique_ptr<AgonesThread> startAgones(const GameLoopVitals& vitals, GameServerHandover& seen, NoticeSink notices,
                                          std::string* why);

}  // namespace skirmish
