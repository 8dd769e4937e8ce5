// Position report: store the sender's position (while alive) and answer with
// everything it has not been sent yet.
#include "protocol/handlers.h"
#include "protocol/ownership.h"
#include "protocol/update_reply.h"

namespace skirmish {

namespace {

// The speed check of fair play: true when the move may be applied (and is
// then the one later moves are measured from).
bool fairMove(Match& match, PlayerId id, Player& player, float x, float y, float z) {
    const FairPlayRules& rules = match.fairPlay;
    if (rules.maxSpeed <= 0.0) return true;  // off: no clock reading on the report's path
    const Timestamp now = clockNow(match.game.clock);
    if (!moveWithinSpeed(rules, player, x, y, z, now)) {
        refuse(match, Refused{Refusal::Speed, "report", {}, id, now}, "move at %.1f units a second (allowed %.1f)",
                     speedOf(rules, player, x, y, z, now), rules.maxSpeed);
        return false;
    }
    player.fairPlay.lastMoved = now;
    return true;
}

}  // namespace

void handleReport(Match& match, const Request& request, Reply& reply) {
    Game& game = match.game;
    const uint8_t* bytes = request.bytes;
    const auto id = static_cast<PlayerId>(bytes[0]);
    Player* player = claimPlayer(match, id, request.sender, "report");
    if (player == nullptr) return;
    bool applied = false;
    if (player->health >= 1) {
        const float x = readF32(bytes + POS_X);
        const float y = readF32(bytes + POS_Y);
        const float z = readF32(bytes + POS_Z);
        applied = !match.fairPlay.on || fairMove(match, id, *player, x, y, z);
        if (applied) {
            player->x = x;
            player->y = y;
            player->z = z;
            player->state = static_cast<int8_t>(bytes[1]);
        }
    }
    // Only the players at the front of the log hold bullets back from release.
    const bool heldFront = liveBullets(game.bullets) > 0 && nextBulletIndex(game.bullets, *player) == 0;
    const Timestamp cutoff = writeUpdateReply(game, id, *player, reply, match.console);
    const Timestamp now = clockNow(game.clock);
    // A refused move changes nothing the others are told of.
    if (applied || player->health < 1) markChanged(game.players, id, now);
    hearPlay(*player, now, Play::Report);
    player->watermark = cutoff == ALL_SENT ? now : cutoff;
    if (heldFront) releaseDeliveredBullets(game);
    if (match.log.wants(LogLevel::Debug)) {
        logEvent(match.log, LogLevel::Debug, "report",
                 {{"id", id}, {"alive", player->health >= 1 ? 1 : 0}, {"reply_bytes", reply.length}});
    }
}

}  // namespace skirmish
