/*
 * Counts what each host spends per one-second window in a fixed table of hashed cells.
 * budgetVerdict turns the outcome of admitRequest into a verdict; admitRequest leaves the cells
 * and window it counted in with the caller, and chargeReply adds the reply's bytes there. Those
 * bytes are known only after admission, so the reply that crosses the limit is not stopped here,
 * but later requests in that window are.
 */
#include "protocol/rate_limit.h"

#include <algorithm>

#include "common/keyed_hash.h"
#include "protocol/wire.h"

namespace skirmish {

namespace {

// The host's cell in each row, from its hash under the random key: a sender
// that does not know the key cannot pick hosts that land in the cells of
// another. 32 bits of hash per row.
std::array<uint32_t, BUDGET_ROWS> hostCells(const HostBudgets& budgets, const HostKey& host) {
    uint64_t h = mixBits(budgets.key[0] ^ (static_cast<uint64_t>(host.family) << 32 | host.scopeId));
    h = mixBits(h ^ host.network ^ budgets.key[1]);
    const uint64_t halves[] = {mixBits(h + budgets.key[0]), mixBits(h + budgets.key[1])};
    std::array<uint32_t, BUDGET_ROWS> cells{};
    for (uint32_t row = 0; row < BUDGET_ROWS; ++row) {
        // Rows 0 and 1 take the low and high 32 bits of the first half, rows 2 and 3 those of the
        // second. The mask works because the width is a power of two; row 2 yields cells 262144 to
        // 393215.
        const auto word = static_cast<uint32_t>(halves[row / 2] >> (32 * (row % 2)));
        cells[row] = row * BUDGET_WIDTH + (word & (BUDGET_WIDTH - 1));
    }
    return cells;
}

}  // namespace

void setUpBudgets(HostBudgets& budgets, const BudgetLimits& limits, Timestamp ticksPerSecond) {
    budgets.maxRequests = limits.maxRequests;
    budgets.maxReplyBytes = limits.maxReplyBytes;
    budgets.maxShots = limits.maxShots;
    budgets.ticksPerSecond = ticksPerSecond;
    budgets.cells.clear();
    // The cells are already cleared, so returning here leaves budgetsOn false and the budgets off.
    if (limits.maxRequests == 0 && limits.maxReplyBytes == 0 && limits.maxShots == 0) return;
    drawKey(budgets.key);
    budgets.cells.assign(static_cast<size_t>(BUDGET_ROWS) * BUDGET_WIDTH, BudgetCell{});
}

Admission admitRequest(HostBudgets& budgets, const Address& peer, bool shot, Timestamp now, BudgetCharge* charge) {
    if (!budgetsOn(budgets)) return Admission::Admitted;
    charge->cells = hostCells(budgets, hostKeyOf(peer));
    const auto window = static_cast<uint32_t>(now / budgets.ticksPerSecond);
    uint32_t requests = UINT32_MAX;
    uint32_t replyBytes = UINT32_MAX;
    uint32_t shots = UINT32_MAX;
    for (const uint32_t at : charge->cells) {
        BudgetCell& cell = budgets.cells[at];
        // Cells restart when first touched in a new window, so no timer has to sweep the table.
        if (cell.window != window) cell = BudgetCell{window, 0, 0, 0};
        // Sharing a cell can only raise its count, so the smallest comes closest to this host's
        // own: 9, 3, 40 and 5 give 3.
        requests = std::min(requests, cell.requests);
        replyBytes = std::min(replyBytes, cell.replyBytes);
        shots = std::min(shots, cell.shots);
    }
    if (budgets.maxRequests > 0 && requests >= budgets.maxRequests) return Admission::OverRate;
    if (budgets.maxReplyBytes > 0 && replyBytes >= budgets.maxReplyBytes) return Admission::OverReplyBytes;
    if (shot && budgets.maxShots > 0 && shots >= budgets.maxShots) return Admission::OverShotRate;
    charge->window = window;
    for (const uint32_t at : charge->cells) {
        ++budgets.cells[at].requests;
        if (shot) ++budgets.cells[at].shots;
    }
    return Admission::Admitted;
}

void chargeReply(HostBudgets& budgets, const BudgetCharge& charge, int bytes) {
    if (!budgetsOn(budgets) || bytes <= 0) return;
    for (const uint32_t at : charge.cells) {
        BudgetCell& cell = budgets.cells[at];
        // A cell restarted since admission counts another window, which must not pay for this
        // reply.
        if (cell.window == charge.window) cell.replyBytes += static_cast<uint32_t>(bytes);
    }
}

Verdict budgetVerdict(HostBudgets& budgets, const Request& request, Timestamp now, BudgetCharge* charge) {
    // The length is tested first because an empty datagram has no type byte.
    const bool shot = request.length > 0 && static_cast<int8_t>(request.bytes[0]) == MSG_BULLET;
    switch (admitRequest(budgets, request.sender, shot, now, charge)) {
        case Admission::Admitted: return Verdict::admit();
        case Admission::OverRate:
            return Verdict::refuse(Refusal::OverRate, "over %u requests a second from this host", budgets.maxRequests);
        case Admission::OverReplyBytes:
            return Verdict::refuse(Refusal::OverReplyBytes, "over %u reply bytes a second to this host",
                                   budgets.maxReplyBytes);
        case Admission::OverShotRate:
            return Verdict::refuse(Refusal::HostOverShotRate, "over %u shots a second from this host",
                                   budgets.maxShots);
    }
    return Verdict::admit();
}

}  // namespace skirmish
