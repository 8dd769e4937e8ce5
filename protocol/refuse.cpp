// What follows a refusal, as its cause's row says: the counts, the Rejected
// line, the fair_play event and the kick. The checks themselves are in
// fair_play.cpp and the handlers.
#include <cstdarg>
#include <cstdio>

#include "platform/address_text.h"
#include "protocol/match.h"
#include "protocol/verdict.h"

namespace skirmish {

namespace {

// A refusal held against a player: counted on its record, told to the event
// log at most once a second, and a kick marked once the refusals call for it.
void holdAgainstPlayer(Match& match, const RefusalRow& row, const Refused& refused, const char* triedFormat,
                       va_list args) {
    Player* player = findPlayer(match.game.players, refused.blamed);
    if (player == nullptr) return;
    FairPlayMarks& marks = player->fairPlay;
    const bool firstOfRecord = marks.refused == 0;
    ++marks.refused;
    ++marks.unlogged;
    const FairPlayRules& rules = match.fairPlay;
    const Timestamp now = refused.now;
    if (row.event && match.log.wants(LogLevel::Info) &&
        (marks.loggedAt == 0 || now - marks.loggedAt >= rules.ticksPerSecond)) {
        char tried[160];
        std::vsnprintf(tried, sizeof tried, triedFormat, args);
        const std::string owner = player->owned ? addressText(player->owner) : std::string();
        logEvent(match.log, LogLevel::Info, "fair_play",
                 {{"id", refused.blamed},
                  {"address", owner},
                  {"check", row.label},
                  {"tried", tried},
                  {"refused", static_cast<int64_t>(marks.unlogged)},
                  {"refused_in_all", static_cast<int64_t>(marks.refused)}});
        marks.unlogged = 0;
        marks.loggedAt = now;
    }
    if (row.towardsKick && refusalTripsKick(rules, match.fairPlayLedger, refused.blamed, firstOfRecord, now)) {
        match.fairPlayLedger.kicksDue.push_back(refused.blamed);
    }
}

}  // namespace

void refuse(Match& match, const Refused& refused, const char* whyFormat, ...) {
    const RefusalRow& row = refusalRow(refused.cause);
    ++match.counters.refused(refused.cause);
    if (row.busiest && match.log.wants(LogLevel::Info)) match.refusedSenders.add(refused.from);
    va_list args;
    va_start(args, whyFormat);
    if (row.rejectedLine) {
        va_list line;
        va_copy(line, args);
        printRejectedV(match.console, refused.request, refused.from, whyFormat, line);
        va_end(line);
    }
    if (row.event || row.towardsKick) holdAgainstPlayer(match, row, refused, whyFormat, args);
    va_end(args);
}

void carryOut(Match& match, const Verdict& verdict, const Request& request, Reply& reply) {
    reply.length = NO_REPLY;
    if (verdict.admitted()) return;
    const int8_t type = request.length > 0 ? static_cast<int8_t>(request.bytes[0]) : 0;
    if (verdict.countsAsRequest) {
        if (const RequestKindRow* row = findRequestKind(type)) ++match.counters.requestsOf(row->kind);
    }
    const char* name = request.length > 0 ? requestName(type) : "empty datagram";
    refuse(match, {verdict.cause, name, request.sender}, verdict.why, verdict.figure);
    if (verdict.kind == Verdict::Kind::Answer && verdict.answer != NO_REPLY) {
        reply.bytes[0] = static_cast<uint8_t>(verdict.answer);
        reply.length = 1;
    }
}

}  // namespace skirmish
