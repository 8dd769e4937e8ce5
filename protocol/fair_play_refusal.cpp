// What follows a fair-play refusal: the counts, the event-log line and the
// kick. The checks themselves are in fair_play.cpp.
#include <cstdarg>
#include <cstdio>

#include "platform/address_text.h"
#include "protocol/match.h"

namespace skirmish {

void refuseUnfair(Match& match, FairPlayCheck check, PlayerId blamed, Timestamp now, const char* triedFormat, ...) {
    ++match.counters.fairPlayRefusedBy(check);
    Player* player = findPlayer(match.game.players, blamed);
    // A refusal with no record to blame is counted by check, but is neither logged nor held
    // towards a kick.
    if (player == nullptr) return;
    FairPlayMarks& marks = player->fairPlay;
    // Read before the count rises: a record's first refusal clears what the slot's ring kept from
    // an earlier player.
    const bool firstOfRecord = marks.refused == 0;
    ++marks.refused;
    ++marks.unlogged;
    const FairPlayRules& rules = match.fairPlay;
    // At most one line a second per player. Refusals at 0, 0.2, 0.4 and 1.1 seconds give two
    // lines, the first with refused 1 and the second with 3.
    if (match.log.wants(LogLevel::Info) && (marks.loggedAt == 0 || now - marks.loggedAt >= rules.ticksPerSecond)) {
        char tried[160];
        va_list args;
        va_start(args, triedFormat);
        std::vsnprintf(tried, sizeof tried, triedFormat, args);
        va_end(args);
        // Kept in a local because the log field only views the text, which must last until
        // logEvent returns.
        const std::string owner = player->owned ? addressText(player->owner) : std::string();
        logEvent(match.log, LogLevel::Info, "fair_play",
                 {{"id", blamed},
                  {"address", owner},
                  {"check", FAIR_PLAY_CHECK_NAMES[static_cast<int>(check)]},
                  {"tried", tried},
                  {"refused", static_cast<int64_t>(marks.unlogged)},
                  {"refused_in_all", static_cast<int64_t>(marks.refused)}});
        marks.unlogged = 0;
        marks.loggedAt = now;
    }
    if (refusalTripsKick(rules, match.fairPlayLedger, blamed, firstOfRecord, now)) {
        // Only queued, so the record outlives this call; a further refusal can queue the same id
        // again.
        match.fairPlayLedger.kicksDue.push_back(blamed);
    }
}

}  // namespace skirmish
