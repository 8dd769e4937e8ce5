#pragma once
// The checks each bot makes on what the server tells it. Only checks that hold
// whatever UDP loses, delays or reorders, provided the swarm is alone on the
// server:
//  - a player entry for the bot itself, or a bullet it fired, is never relayed
//    to it;
//  - an entry (player or bullet) names only ids the swarm joined as or found
//    in the match at its start, once every join was answered;
//  - every health notice has its own cause: the record's creation, a hit the
//    swarm sent on the bot, or a respawn the bot sent, so notices never
//    outnumber those; and its value fits a cause that was sent: 100 only after a
//    respawn (the honest bots' damage is always positive), any value but 0 and
//    100 only after a hit, never over 100;
//  - a score never exceeds the hits the bot sent as shooter.
// Lost datagrams only leave causes without notices, which these checks allow.
//
// A bot that cheats by healing itself (cheat.h) sends hits of negative damage
// on itself, counted as hits on it and as heals in its ledger: for that bot
// alone a notice over 100 is then no violation, and a notice of 100 may come
// from a heal as well as from a respawn. No bot ever heals another.
//
// The players found at the start are those a bot's first replies name: a new
// record's first replies carry every other record the server holds, up to
// MAX_REPLY_ENTRIES a reply, so the bot takes them as its first look at the
// match until a reply comes that is not full.
//
// When other swarms share the match (roster.othersHit) their bots may hit
// ours, and the swarm cannot count those hits. What still holds, because only
// a bot's own socket can respawn it and no swarm ever heals another's bot or
// names it as shooter: a notice of 100 needs a respawn of the bot's own (and there
// are never more of them than respawns sent), no value is over 100, and a
// score never exceeds the bot's own hits. The count of all notices against the
// causes, and a value between 0 and 100 with no hit of the swarm's, are no
// longer checked; nor are entries for ids no bot of this swarm joined as.
#include <cstdint>

#include "client/update.h"
#include "swarm/swarm_roster.h"
#include "swarm/violations.h"

namespace skirmish {

// What one bot has sent that may explain what it is told.
struct BotLedger {
    int id = 0;
    uint32_t respawnsSent = 0;
    uint32_t hitsSent = 0;       // as shooter, its heals on itself among them
    uint32_t healsSent = 0;      // hits of negative damage on itself (a cheat)
    uint32_t healthNotices = 0;  // received so far
    uint32_t fullHealthNotices = 0;  // of them, those of 100
    bool firstLook = true;  // until a reply that is not full: the match as the bot found it
};

// Checks one decoded reply to bot `ledger.id`, counts its health notice in the
// ledger, notes the players of its first look in the roster and adds each
// violation.
void checkUpdate(const Update& update, BotLedger& ledger, SwarmRoster& roster, Violations& violations);

}  // namespace skirmish
