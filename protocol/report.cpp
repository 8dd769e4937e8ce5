// Position report: store the sender's position (while alive) and answer with
// everything it has not been sent yet.
#include "protocol/handlers.h"
#include "protocol/ownership.h"
#include "protocol/update_reply.h"

namespace skirmish {

void handleReport(Match& match, const Request& request, Reply& reply) {
    Game& game = match.game;
    const uint8_t* bytes = request.bytes;
    const auto id = static_cast<PlayerId>(bytes[0]);
    Player* player = claimPlayer(match, id, request.sender, "report");
    if (player == nullptr) return;
    if (player->health >= 1) {
        player->x = readF32(bytes + POS_X);
        player->y = readF32(bytes + POS_Y);
        player->z = readF32(bytes + POS_Z);
        player->state = static_cast<int8_t>(bytes[1]);
    }
    // Only the players at the front of the log hold bullets back from release.
    const bool heldFront = liveBullets(game.bullets) > 0 && nextBulletIndex(game.bullets, *player) == 0;
    const Timestamp cutoff = writeUpdateReply(game, id, *player, reply, match.console);
    const Timestamp now = clockNow(game.clock);
    markChanged(game.players, id, now);
    hearPlay(*player, now, true);
    player->watermark = cutoff == ALL_SENT ? now : cutoff;
    if (heldFront) releaseDeliveredBullets(game);
    if (match.log.wants(LogLevel::Debug)) {
        logEvent(match.log, LogLevel::Debug, "report",
                 {{"id", id}, {"alive", player->health >= 1 ? 1 : 0}, {"reply_bytes", reply.length}});
    }
}

}  // namespace skirmish
