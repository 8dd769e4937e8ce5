// Position report: store the sender's position (while alive) and answer with
// everything it has not been sent yet.
#include "protocol/handlers.h"
#include "protocol/ownership.h"
#include "protocol/update_reply.h"

namespace skirmish {

void handleReport(Game& game, const uint8_t* request, const Address& from, Reply& reply, Console& console) {
    const auto id = static_cast<PlayerId>(request[0]);
    Player* player = claimPlayer(game, id, from, "report", console);
    if (player == nullptr) return;
    if (player->health >= 1) {
        player->x = readF32(request + POS_X);
        player->y = readF32(request + POS_Y);
        player->z = readF32(request + POS_Z);
        player->state = static_cast<int8_t>(request[1]);
    }
    // Only the players at the front of the log hold bullets back from release.
    const bool heldFront = liveBullets(game.bullets) > 0 && nextBulletIndex(game.bullets, *player) == 0;
    const Timestamp cutoff = writeUpdateReply(game, id, *player, reply, console);
    const Timestamp now = clockNow(game.clock);
    player->lastUpdate = now;
    player->lastHeard = now;
    player->watermark = cutoff == ALL_SENT ? now : cutoff;
    if (heldFront) releaseDeliveredBullets(game);
}

}  // namespace skirmish
