#pragma once
// Requests, reply bytes and shots per second per host (an IPv4 address, an
// IPv6 /64), whatever ports it sends from and whichever players it holds. A 14-byte report can draw a 304-byte reply, so
// a public server limits what one host can send and draw. The budgets are a
// fixed array: each host counts in one cell of each of BUDGET_ROWS rows, picked
// by a hash keyed at random at start, and is held to the least spent of its
// cells. Hosts that share a cell share its budget, so more senders can only
// make a host's limit stricter, never looser; nothing is evicted, and memory
// stays the same however many hosts send.
#include <array>
#include <cstdint>
#include <vector>

#include "common/address.h"
#include "protocol/match.h"
#include "protocol/verdict.h"
#include "state/clock.h"

namespace skirmish {

constexpr int BUDGET_ROWS = 4;
// Cells per row (a power of two). A host is held back by others only when
// each of its cells holds a host over the limit: with 10,000 such hosts, one
// host in about 35,000.
constexpr int BUDGET_WIDTH = 1 << 17;

// One cell's spending in its one-second window.
struct BudgetCell {
    uint32_t window = UINT32_MAX;  // the window counted (now / ticksPerSecond); UINT32_MAX: never used
    uint32_t requests = 0;
    uint32_t replyBytes = 0;
    uint32_t shots = 0;
};

struct HostBudgets {
    uint32_t maxRequests = 0;    // a second per host; 0: no limit
    uint32_t maxReplyBytes = 0;  // a second per host; 0: no limit
    uint32_t maxShots = 0;       // a second per host; 0: no limit
    Timestamp ticksPerSecond = 1;
    std::array<uint64_t, 2> key{};  // of the hash; set at random by setUpBudgets
    std::vector<BudgetCell> cells;  // BUDGET_ROWS rows of BUDGET_WIDTH, while a limit is on
};

// Where an admitted request is counted, so that its reply is charged there.
struct BudgetCharge {
    std::array<uint32_t, BUDGET_ROWS> cells{};
    uint32_t window = 0;
};

enum class Admission { Admitted, OverRate, OverReplyBytes, OverShotRate };

struct BudgetLimits {
    uint32_t maxRequests = 0;
    uint32_t maxReplyBytes = 0;
    uint32_t maxShots = 0;
};

// Sets the limits and, while one is on, the cells and a fresh random key.
void setUpBudgets(HostBudgets& budgets, const BudgetLimits& limits, Timestamp ticksPerSecond);
inline bool budgetsOn(const HostBudgets& budgets) { return !budgets.cells.empty(); }

// Counts one request from `peer` at `now`, and a shot (`shot`, any datagram
// of the shot type) among the host's shots. Refused, counting nothing, when
// its host already sent maxRequests, drew maxReplyBytes or (a shot) sent
// maxShots in the current one-second window.
Admission admitRequest(HostBudgets& budgets, const Address& peer, bool shot, Timestamp now, BudgetCharge* charge);
// Adds an admitted request's reply to its host's reply bytes.
void chargeReply(HostBudgets& budgets, const BudgetCharge& charge, int bytes);

// The budgets as a gate: admitRequest for the request's host (a datagram of
// the shot type counted as a shot, whatever its length), refused under the
// limit it is over.
Verdict budgetVerdict(HostBudgets& budgets, const Request& request, Timestamp now, BudgetCharge* charge);

}  // namespace skirmish
