#pragma once
// What the rules act on: the game state, the console lines they print and the
// counters they add to. The host owns one for the whole run; tests and fuzzers
// make their own.
#include "protocol/console.h"
#include "protocol/counters.h"
#include "state/game.h"

namespace skirmish {

struct Match {
    Game game;
    Console console;
    Counters counters;

    Match() = default;
    Match(const Match&) = delete;
    Match& operator=(const Match&) = delete;
    ~Match() { releaseGame(game); }
};

// Counts the refusal and prints its Rejected line (the console may hold it back).
#if defined(__GNUC__)
__attribute__((format(printf, 5, 6)))
#endif
void refuse(Match& match, Refusal cause, const char* request, const Address& from, const char* whyFormat, ...);

}  // namespace skirmish
