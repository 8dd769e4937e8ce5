// A build without the Agones client (Windows): --agones is refused at start-up.
#include "server/agones_side.h"

namespace skirmish {

bool agonesInThisBuild() { return false; }

std::unique_ptr<AgonesThread> startAgones(const GameLoopVitals&, GameServerHandover&, NoticeSink, std::string* why) {
    *why = "not available in this build";
    return nullptr;
}

}  // namespace skirmish
