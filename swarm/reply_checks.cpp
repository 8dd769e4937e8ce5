/*
 * Holds a decoded reply against what the bot has sent and adds a violation for what that cannot
 * explain. checkUpdate takes health first, then score, player entries and bullets; the ledger
 * carries one bot's counts from reply to reply, while the roster holds the hits and starting
 * players shared by the swarm. A reply must pass through only once, since its health notice is
 * counted as it is checked.
 */
#include "swarm/reply_checks.h"

#include <string>

#include "protocol/wire.h"

namespace skirmish {

namespace {

constexpr int16_t FULL_HEALTH_VALUE = 100;  // what a respawn restores

std::string playerText(int id) { return "player " + std::to_string(id) + ": "; }

// A notice adds at most one violation, from the first branch that fits, so the checks on values of
// 100 and more must stay ahead of the othersHit return, which skips the rest.
void checkHealth(int16_t health, BotLedger& ledger, const SwarmRoster& roster, Violations& violations) {
    ++ledger.healthNotices;
    if (health == FULL_HEALTH_VALUE) ++ledger.fullHealthNotices;
    const uint32_t hits = roster.hitsOn[static_cast<size_t>(ledger.id)].load();  // its own heals among them
    // With 1 hit and 2 respawns sent, causes is 4, so a fifth notice is one too many.
    const uint32_t causes = 1 + hits + ledger.respawnsSent;  // 1: the record's creation
    // A heal (a cheat, on the bot itself) may raise health to any value, 100 too.
    const uint32_t fullCauses = ledger.respawnsSent + ledger.healsSent;
    const std::string who = playerText(ledger.id) + "health notice " + std::to_string(health);
    if (health > FULL_HEALTH_VALUE && ledger.healsSent == 0) {
        violations.add(Violation::UnexplainedHealth, who + " is above 100, with no heal of its own sent");
    } else if (health == FULL_HEALTH_VALUE && fullCauses == 0) {
        // The record's creation cannot explain 100, because a new record starts dead.
        violations.add(Violation::UnexplainedHealth, who + " with no respawn sent");
    } else if (health == FULL_HEALTH_VALUE && ledger.fullHealthNotices > fullCauses) {
        const std::string heals =
            ledger.healsSent == 0 ? "" : " and " + std::to_string(ledger.healsSent) + " heals";
        violations.add(Violation::UnexplainedHealth, who + " is full health notice " +
                                                         std::to_string(ledger.fullHealthNotices) + " but only " +
                                                         std::to_string(ledger.respawnsSent) + " respawns" + heals +
                                                         " were sent");
    } else if (roster.othersHit) {
        return;  // hits of other swarms may explain anything else
    } else if (ledger.healthNotices > causes) {
        violations.add(Violation::UnexplainedHealth,
                       who + " is notice " + std::to_string(ledger.healthNotices) + " but only " +
                           std::to_string(causes) + " creation, hits and respawns were sent");
    } else if (health != 0 && health != FULL_HEALTH_VALUE && hits == 0) {
        // 0 is exempt because creation alone can bring it; any other value but 100, a negative one
        // included, needs a hit.
        violations.add(Violation::UnexplainedHealth, who + " with no hit sent on it");
    }
}

}  // namespace

void checkUpdate(const Update& update, BotLedger& ledger, SwarmRoster& roster, Violations& violations) {
    if (update.health) checkHealth(*update.health, ledger, roster, violations);
    // Compared as int64_t, so that a negative score stays below the count instead of turning into
    // a large unsigned number.
    if (update.score && *update.score > static_cast<int64_t>(ledger.hitsSent)) {
        violations.add(Violation::UnexplainedScore, playerText(ledger.id) + "score " + std::to_string(*update.score) +
                                                        " after " + std::to_string(ledger.hitsSent) + " hits sent");
    }
    const auto stranger = [&roster](int id) { return roster.checksUnknownIds() && !roster.isBot(id) && !roster.wasThere(id); };
    for (const PlayerEntry& entry : update.players) {
        if (entry.id == ledger.id) {
            violations.add(Violation::OwnEntry, playerText(ledger.id) + "its own player entry was relayed to it");
        } else if (ledger.firstLook && !roster.isBot(entry.id) && isPlayerId(entry.id)) {
            // isPlayerId guards the index: an id out of range is not stored but falls through to
            // the stranger test.
            roster.foundAtStart[static_cast<size_t>(entry.id)].store(true);
        } else if (stranger(entry.id)) {
            violations.add(Violation::UnknownPlayer,
                           playerText(ledger.id) + "player entry for id " + std::to_string(entry.id) +
                               ", which no bot joined as and which was not in the match at the start");
        }
    }
    for (const BulletEntry& bullet : update.bullets) {
        if (bullet.shooter == ledger.id) {
            violations.add(Violation::OwnBullet, playerText(ledger.id) + "its own bullet was relayed back to it");
        } else if (stranger(bullet.shooter)) {
            violations.add(Violation::UnknownPlayer,
                           playerText(ledger.id) + "bullet from id " + std::to_string(bullet.shooter) +
                               ", which no bot joined as and which was not in the match at the start");
        }
    }
    // Tested after both loops, so the entries of the first reply that is not full still belong to
    // the first look. Players and bullets share the limit, and a reply with neither ends the first
    // look too.
    if (update.players.size() + update.bullets.size() < static_cast<size_t>(MAX_REPLY_ENTRIES)) ledger.firstLook = false;
}

}  // namespace skirmish
