#pragma once
// The options as the rules read them: each limit in the units its check
// counts in (ticks of the host's clock, whole numbers). The host and the
// replay both build their match from here, so an option that tunes a rule is
// its row in server/options.h, its line in rulesFrom and its use.
#include "common/timestamp.h"
#include "protocol/fair_play.h"
#include "protocol/match.h"
#include "protocol/rate_limit.h"
#include "server/options.h"

namespace skirmish {

struct MatchRules {
    PlayerLimits limits;
    FairPlayRules fairPlay;
    BudgetLimits budgets;
    Timestamp idleTicks = 0;  // 0: players never time out
};

MatchRules rulesFrom(const ServerOptions& options, Timestamp ticksPerSecond);

}  // namespace skirmish
