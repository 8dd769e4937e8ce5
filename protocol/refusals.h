#pragma once
// Why a request was refused: one table of causes, each row saying what its
// refusal does. A refused request changes nothing and gets no answer, except a
// join on a full server, past its host's share or before the fleet's
// allocation, which is answered 127; a banned sender's datagrams are dropped
// before the rules read them.
//
// Two families: a request's refusals (skirmish_refused_requests_total{cause},
// the once-a-second refusals event) and the fair-play checks (--fair-play;
// skirmish_fair_play_refused_total{check}), which are held against a player.
// The requests' causes come first, then the checks, in the order /metrics
// shows them. refuse() (protocol/match.h) does what the row says.
#include <array>
#include <cstdint>
#include <cstddef>

namespace skirmish {

enum class RefusalFamily : uint8_t { Request, FairPlay };

// A row's columns, spelt as words in the table.
namespace refusal_row {
constexpr bool PRINTS = true, QUIET = false;      // a Rejected line on the console
constexpr bool EVENT = true, NO_EVENT = false;    // a fair_play event (at most one a second per player)
constexpr bool KICK = true, NO_KICK = false;      // counts towards --fair-play-kick
constexpr bool BUSIEST = true, UNNAMED = false;   // its sender counted among the refusals event's busiest
}  // namespace refusal_row

// X(enumerator, label, family, Rejected line, event, towards a kick, busiest)
#define SKIRMISH_REFUSALS(X)                                                                    \
    X(Short, "short", Request, PRINTS, NO_EVENT, NO_KICK, BUSIEST)                              \
    X(ForeignPlayer, "foreign_player", Request, PRINTS, NO_EVENT, NO_KICK, BUSIEST)             \
    X(IdOutOfRange, "id_out_of_range", Request, PRINTS, NO_EVENT, NO_KICK, BUSIEST)             \
    X(OverRate, "over_rate", Request, PRINTS, NO_EVENT, NO_KICK, BUSIEST)                       \
    X(ServerFull, "server_full", Request, QUIET, NO_EVENT, NO_KICK, UNNAMED)                    \
    X(HostFull, "host_full", Request, PRINTS, NO_EVENT, NO_KICK, BUSIEST)                       \
    X(OverShotRate, "over_shot_rate", Request, PRINTS, NO_EVENT, NO_KICK, BUSIEST)              \
    X(OverReplyBytes, "over_reply_bytes", Request, PRINTS, NO_EVENT, NO_KICK, BUSIEST)          \
    X(Banned, "banned", Request, QUIET, NO_EVENT, NO_KICK, BUSIEST)                             \
    X(HostOverShotRate, "host_over_shot_rate", Request, PRINTS, NO_EVENT, NO_KICK, BUSIEST)     \
    X(NotAllocated, "not_allocated", Request, PRINTS, NO_EVENT, NO_KICK, BUSIEST)               \
    X(Damage, "damage", FairPlay, QUIET, EVENT, KICK, UNNAMED)                                  \
    X(NoShot, "no_shot", FairPlay, QUIET, EVENT, KICK, UNNAMED)                                 \
    X(ShotRate, "shot_rate", FairPlay, QUIET, EVENT, KICK, UNNAMED)                             \
    X(Speed, "speed", FairPlay, QUIET, EVENT, KICK, UNNAMED)                                    \
    X(HitsPerShot, "hits_per_shot", FairPlay, QUIET, EVENT, KICK, UNNAMED)

struct RefusalRow {
    const char* label;
    RefusalFamily family;
    bool rejectedLine;
    bool event;
    bool towardsKick;
    bool busiest;
};

#define SKIRMISH_REFUSAL_ENUMERATOR(name, ...) name,
enum class Refusal : uint8_t { SKIRMISH_REFUSALS(SKIRMISH_REFUSAL_ENUMERATOR) };
#undef SKIRMISH_REFUSAL_ENUMERATOR

#define SKIRMISH_REFUSAL_ROW(name, label, family, line, event, kick, busiest)                              \
    RefusalRow{label, RefusalFamily::family, refusal_row::line, refusal_row::event, refusal_row::kick, \
               refusal_row::busiest},
constexpr RefusalRow REFUSAL_ROWS[] = {SKIRMISH_REFUSALS(SKIRMISH_REFUSAL_ROW)};
#undef SKIRMISH_REFUSAL_ROW

constexpr const RefusalRow& refusalRow(Refusal cause) { return REFUSAL_ROWS[static_cast<int>(cause)]; }

namespace refusal_row {
constexpr int countOf(RefusalFamily family) {
    int count = 0;
    for (const RefusalRow& row : REFUSAL_ROWS) count += row.family == family ? 1 : 0;
    return count;
}
// The families' rows are contiguous, the requests' first, so that each
// family's counters are a plain array indexed from its first row.
constexpr bool familiesInOrder() {
    const int requests = countOf(RefusalFamily::Request);
    for (int i = 0; i < static_cast<int>(std::size(REFUSAL_ROWS)); ++i) {
        if ((REFUSAL_ROWS[i].family == RefusalFamily::Request) != (i < requests)) return false;
    }
    return true;
}
template <int FIRST, int COUNT>
constexpr std::array<const char*, COUNT> labels() {
    std::array<const char*, COUNT> names{};
    for (int i = 0; i < COUNT; ++i) names[i] = REFUSAL_ROWS[FIRST + i].label;
    return names;
}
}  // namespace refusal_row
static_assert(refusal_row::familiesInOrder(), "a request's causes come first in SKIRMISH_REFUSALS, then the checks");

// The requests' causes, and the fair-play checks, each numbered from 0.
constexpr int REFUSAL_COUNT = refusal_row::countOf(RefusalFamily::Request);
constexpr int FAIR_PLAY_CHECK_COUNT = refusal_row::countOf(RefusalFamily::FairPlay);
constexpr std::array<const char*, REFUSAL_COUNT> REFUSAL_NAMES = refusal_row::labels<0, REFUSAL_COUNT>();
constexpr std::array<const char*, FAIR_PLAY_CHECK_COUNT> FAIR_PLAY_CHECK_NAMES =
    refusal_row::labels<REFUSAL_COUNT, FAIR_PLAY_CHECK_COUNT>();

// A cause's place among its family's counters.
constexpr int indexInFamily(Refusal cause) {
    const int at = static_cast<int>(cause);
    return refusalRow(cause).family == RefusalFamily::Request ? at : at - REFUSAL_COUNT;
}

}  // namespace skirmish
