// Shots, hits and respawns. None is answered; their effects reach the players
// through the update replies.
#include "protocol/handlers.h"
#include "protocol/ownership.h"

namespace skirmish {

namespace {

// Counts one shot in the shooter's one-second window; true when it already
// fired the limit's number in it.
bool overShotRate(const PlayerLimits& limits, Player& shooter, Timestamp now) {
    if (limits.maxShotsPerSecond <= 0) return false;
    return !countInWindow(shooter.shotWindow, static_cast<uint32_t>(limits.maxShotsPerSecond), limits.ticksPerSecond,
                          now);
}

// The fair-play checks of a hit, when they are on: its damage, then the shot
// behind it, and, when the sender acts for the shooter, one of the hits that
// shot licenses. A hit only the victim's owner tells hurts nobody but the
// sender's own player, and spending the shooter's hits on it would let a
// victim take 1 damage a shot in place of the real hit. True when it may be
// applied; else refused against the shooter when the sender acts for it, else
// the victim.
bool fairHit(Match& match, bool forShooter, PlayerId victim, int damage, PlayerId shooterId, Timestamp now) {
    const FairPlayRules& rules = match.fairPlay;
    const PlayerId blamed = forShooter ? shooterId : victim;
    if (!damageAllowed(rules, damage)) {
        refuseUnfair(match, FairPlayCheck::Damage, blamed, now, "hit on player %d with damage %d (allowed 1 to %d)",
                     victim, damage, rules.maxDamage);
        return false;
    }
    const Player* shooter = findPlayer(match.game.players, shooterId);
    if (!hitHasShot(rules, shooter, now)) {
        const char* why = shooter == nullptr                   ? "who has no record"
                          : shooter->health < 1                ? "who is dead"
                          : shooter->fairPlay.lastShot == 0    ? "who never fired"
                                                               : "who fired too long before";
        refuseUnfair(match, FairPlayCheck::NoShot, blamed, now, "hit on player %d by player %d, %s", victim,
                     shooterId, why);
        return false;
    }
    if (forShooter && !takeHitLicence(rules, match.fairPlayLedger.licences[slotOf(shooterId)], now)) {
        refuseUnfair(match, FairPlayCheck::HitsPerShot, blamed, now,
                     "hit on player %d by player %d, past %d hit%s a shot", victim, shooterId, rules.hitsPerShot,
                     rules.hitsPerShot == 1 ? "" : "s");
        return false;
    }
    return true;
}

bool anyOtherPlayer(const PlayerTable& table, PlayerId shooter) {
    return table.count > (table.present[slotOf(shooter)] ? 1 : 0);
}

}  // namespace

// One record per shot, relayed once to every other player in the table now.
void handleShot(Match& match, const Request& request, Reply& reply) {
    reply.length = NO_REPLY;
    Game& game = match.game;
    const uint8_t* bytes = request.bytes;
    const Address& from = request.sender;
    const auto shooter = static_cast<PlayerId>(bytes[1]);
    if (!checkPlayerId(match, shooter, "shooter", "shot", from)) return;
    Player* record = findPlayer(game.players, shooter);
    if (!ownedBy(record, from)) {
        refuse(match, Refusal::ForeignPlayer, "shot", from, "player %d is not this sender's", shooter);
        return;
    }
    const Timestamp now = clockNow(game.clock);
    if (overShotRate(match.limits, *record, now)) {
        refuse(match, Refusal::OverShotRate, "shot", from, "over %d shots a second from player %d",
               match.limits.maxShotsPerSecond, shooter);
        return;
    }
    if (match.fairPlay.on) {
        if (!shotWithinRate(match.fairPlay, record->fairPlay.shots, now)) {
            refuseUnfair(match, FairPlayCheck::ShotRate, shooter, now, "shot over %d a second",
                         match.fairPlay.maxShots);
            return;
        }
        licenseShot(match.fairPlay, match.fairPlayLedger.licences[slotOf(shooter)], record->fairPlay.lastShot == 0,
                    now);
        record->fairPlay.lastShot = now;
    }
    hearPlay(*record, now, false);
    if (!anyOtherPlayer(game.players, shooter)) return;
    Bullet bullet;
    bullet.x = readF32(bytes + POS_X);
    bullet.y = readF32(bytes + POS_Y);
    bullet.z = readF32(bytes + POS_Z);
    bullet.created = now;
    bullet.owner = shooter;
    appendBullet(game.bullets, bullet);
    printBulletLogged(match.console, shooter, bullet.x, bullet.y, bullet.z);
    if (const size_t dropped = releaseOverCap(game.bullets, MAX_LIVE_BULLETS, BULLETS_KEPT_AT_CAP)) {
        match.counters.bulletsReleasedAtCap += dropped;
        printBulletLogFull(match.console, dropped);
        logEvent(match.log, LogLevel::Info, "bullet_cap", {{"released", static_cast<int64_t>(dropped)}});
    }
}

// Applies damage, decides the death and credits the kill. The sender must own
// the victim or the shooter; records that a hit creates stay unowned.
void handleHit(Match& match, const Request& request, Reply& reply) {
    reply.length = NO_REPLY;
    Game& game = match.game;
    const Address& from = request.sender;
    const auto victimId = static_cast<PlayerId>(request.bytes[HIT_VICTIM]);
    const auto damage = static_cast<int8_t>(request.bytes[HIT_DAMAGE]);
    const auto shooterId = static_cast<PlayerId>(request.bytes[HIT_SHOOTER]);
    if (!checkPlayerId(match, victimId, "victim", "hit", from)) return;
    if (!checkPlayerId(match, shooterId, "shooter", "hit", from)) return;
    Player* sendersVictim = findPlayer(game.players, victimId);
    Player* sendersShooter = findPlayer(game.players, shooterId);
    if (!ownedBy(sendersVictim, from)) sendersVictim = nullptr;
    if (!ownedBy(sendersShooter, from)) sendersShooter = nullptr;
    if (sendersVictim == nullptr && sendersShooter == nullptr) {
        refuse(match, Refusal::ForeignPlayer, "hit", from, "neither victim %d nor shooter %d is this sender's", victimId,
               shooterId);
        return;
    }
    const Timestamp heard = clockNow(game.clock);
    if (match.fairPlay.on && !fairHit(match, sendersShooter != nullptr, victimId, damage, shooterId, heard)) return;
    if (sendersVictim != nullptr) hearPlay(*sendersVictim, heard, false);
    if (sendersShooter != nullptr) hearPlay(*sendersShooter, heard, false);
    Player& victim = lookupOrCreatePlayer(game, victimId, heard);
    const int16_t before = victim.health;
    victim.health = static_cast<int16_t>(static_cast<uint16_t>(before) - static_cast<uint16_t>(damage));
    printHit(match.console, before, victim.health);
    victim.healthChanged = true;
    if (victim.health <= 0) {
        if (victim.state >= 0) {
            Player& shooter = lookupOrCreatePlayer(game, shooterId, clockNow(game.clock));
            shooter.score = static_cast<int16_t>(static_cast<uint16_t>(shooter.score) + 1u);
            shooter.scoreChanged = true;
            ++shooter.kills;
            ++match.counters.kills;
            logEvent(match.log, LogLevel::Info, "kill", {{"victim", victimId}, {"shooter", shooterId}});
        }
        victim.state = -1;
        markChanged(game.players, victimId, clockNow(game.clock));
    }
}

// A dead player comes back with full health; a living one is left as it is.
void handleRespawn(Match& match, const Request& request, Reply& reply) {
    reply.length = NO_REPLY;
    const auto id = static_cast<PlayerId>(request.bytes[RESPAWN_ID]);
    if (!checkPlayerId(match, id, "player", "respawn", request.sender)) return;
    Player* player = claimPlayer(match, id, request.sender, "respawn");
    if (player == nullptr) return;
    hearPlay(*player, clockNow(match.game.clock), false);
    if (player->health > 0) return;
    player->respawnArg = request.bytes[RESPAWN_ARG];
    player->health = FULL_HEALTH;
    player->fairPlay.lastMoved = 0;  // it comes back where the game puts it: no move to measure
    player->healthChanged = true;
    ++match.counters.respawns;
    logEvent(match.log, LogLevel::Info, "respawn", {{"id", id}});
}

}  // namespace skirmish
