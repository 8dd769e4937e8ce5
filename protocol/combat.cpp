// Shots, hits and respawns. None is answered; their effects reach the players
// through the update replies.
#include "protocol/handlers.h"
#include "protocol/ownership.h"

namespace skirmish {

namespace {

bool anyOtherPlayer(const PlayerTable& table, PlayerId shooter) {
    return table.count > (table.present[slotOf(shooter)] ? 1 : 0);
}

}  // namespace

// One record per shot, relayed once to every other player in the table now.
void handleShot(Game& game, const uint8_t* request, const Address& from, Reply& reply, Console& console) {
    reply.length = NO_REPLY;
    const auto shooter = static_cast<PlayerId>(request[1]);
    if (!checkPlayerId(shooter, "shooter", "shot", from, console)) return;
    Player* record = findPlayer(game.players, shooter);
    if (!ownedBy(record, from)) {
        printRejected(console, "shot", from, "player %d is not this sender's", shooter);
        return;
    }
    const Timestamp now = clockNow(game.clock);
    record->lastHeard = now;
    if (!anyOtherPlayer(game.players, shooter)) return;
    Bullet bullet;
    bullet.x = readF32(request + POS_X);
    bullet.y = readF32(request + POS_Y);
    bullet.z = readF32(request + POS_Z);
    bullet.created = now;
    bullet.owner = shooter;
    appendBullet(game.bullets, bullet);
    printBulletLogged(console, shooter, bullet.x, bullet.y, bullet.z);
    if (const size_t dropped = releaseOverCap(game.bullets, MAX_LIVE_BULLETS, BULLETS_KEPT_AT_CAP)) {
        printBulletLogFull(console, dropped);
    }
}

// Applies damage, decides the death and credits the kill. The sender must own
// the victim or the shooter; records that a hit creates stay unowned.
void handleHit(Game& game, const uint8_t* request, const Address& from, Reply& reply, Console& console) {
    reply.length = NO_REPLY;
    const auto victimId = static_cast<PlayerId>(request[HIT_VICTIM]);
    const auto damage = static_cast<int8_t>(request[HIT_DAMAGE]);
    const auto shooterId = static_cast<PlayerId>(request[HIT_SHOOTER]);
    if (!checkPlayerId(victimId, "victim", "hit", from, console)) return;
    if (!checkPlayerId(shooterId, "shooter", "hit", from, console)) return;
    Player* sendersVictim = findPlayer(game.players, victimId);
    Player* sendersShooter = findPlayer(game.players, shooterId);
    if (!ownedBy(sendersVictim, from)) sendersVictim = nullptr;
    if (!ownedBy(sendersShooter, from)) sendersShooter = nullptr;
    if (sendersVictim == nullptr && sendersShooter == nullptr) {
        printRejected(console, "hit", from, "neither victim %d nor shooter %d is this sender's", victimId, shooterId);
        return;
    }
    const Timestamp heard = clockNow(game.clock);
    if (sendersVictim != nullptr) sendersVictim->lastHeard = heard;
    if (sendersShooter != nullptr) sendersShooter->lastHeard = heard;
    Player& victim = lookupOrCreatePlayer(game.players, victimId, heard);
    const int16_t before = victim.health;
    victim.health = static_cast<int16_t>(static_cast<uint16_t>(before) - static_cast<uint16_t>(damage));
    printHit(console, before, victim.health);
    victim.healthChanged = true;
    if (victim.health <= 0) {
        if (victim.state >= 0) {
            Player& shooter = lookupOrCreatePlayer(game.players, shooterId, clockNow(game.clock));
            shooter.score = static_cast<int16_t>(static_cast<uint16_t>(shooter.score) + 1u);
            shooter.scoreChanged = true;
        }
        victim.state = -1;
        victim.lastUpdate = clockNow(game.clock);
    }
}

// A dead player comes back with full health; a living one is left as it is.
void handleRespawn(Game& game, const uint8_t* request, const Address& from, Reply& reply, Console& console) {
    reply.length = NO_REPLY;
    const auto id = static_cast<PlayerId>(request[RESPAWN_ID]);
    if (!checkPlayerId(id, "player", "respawn", from, console)) return;
    Player* player = claimPlayer(game, id, from, "respawn", console);
    if (player == nullptr) return;
    player->lastHeard = clockNow(game.clock);
    if (player->health > 0) return;
    player->respawnArg = request[RESPAWN_ARG];
    player->health = FULL_HEALTH;
    player->healthChanged = true;
}

}  // namespace skirmish
