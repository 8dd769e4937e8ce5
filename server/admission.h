#pragma once
// Everything from a datagram taken to its reply charged. The gates a request
// passes before the rules read it, in order: the bans (a banned sender's
// datagrams dropped, counted), the host's budgets (requests, reply bytes and
// shots a second) and the fleet's allocation (until it, no player record is
// made). Each gate has one shape, the request and the turn's time in and a
// verdict out (protocol/verdict.h); the first that does not admit decides. The
// host's batch then reads: admit, the rules, charge.
#include "protocol/ban_list.h"
#include "protocol/handlers.h"
#include "protocol/rate_limit.h"
#include "protocol/verdict.h"
#include "server/allocation.h"

namespace skirmish {

class AdmissionPath {
public:
    AdmissionPath(BanList& bans, HostBudgets& budgets, const Allocation& allocation)
        : bans_(bans), budgets_(budgets), allocation_(allocation) {}

    // True when the request goes on to the rules. Else its verdict is carried
    // out: counted and printed as its cause's row says, an answer in `reply`
    // (else no reply).
    bool admit(Match& match, const Request& request, Timestamp now, Reply& reply);
    // The reply to the request last let past the budgets, added to its host's
    // reply bytes.
    void charge(const Reply& reply) { chargeReply(budgets_, charge_, reply.length); }
    // After the rules: a player the fair-play checks refused often enough to
    // be kicked, one verdict a call (false when none is due). The host kicks
    // it at once, so that the rest of the batch from its sender is dropped.
    static bool takeKick(Match& match, PlayerId* id);

private:
    using Gate = Verdict (AdmissionPath::*)(const Request& request, Timestamp now);
    Verdict bans(const Request& request, Timestamp now);
    Verdict budgets(const Request& request, Timestamp now);
    Verdict allocation(const Request& request, Timestamp now);
    static constexpr Gate GATES[] = {&AdmissionPath::bans, &AdmissionPath::budgets, &AdmissionPath::allocation};

    BanList& bans_;
    HostBudgets& budgets_;
    const Allocation& allocation_;
    BudgetCharge charge_;
};

}  // namespace skirmish
