/*
 * Runs a request through the gates in the order of GATES and stops at the first refusal, which
 * admit passes to carryOut with the reply to fill. The budgets gate leaves its charge in charge_,
 * which charge() uses afterwards for the reply's bytes.
 */
#include "server/admission.h"

namespace skirmish {

Verdict AdmissionPath::bans(const Request& request, Timestamp now) {
    if (bans_.empty() || !bans_.banned(request.sender, now)) return Verdict::admit();
    return Verdict::refuse(Refusal::Banned, "banned");
}

Verdict AdmissionPath::budgets(const Request& request, Timestamp now) {
    // Cleared before the early return, so that with budgets off no earlier request's charge is
    // left for charge().
    charge_ = BudgetCharge{};
    if (!budgetsOn(budgets_)) return Verdict::admit();
    return budgetVerdict(budgets_, request, now, &charge_);
}

Verdict AdmissionPath::allocation(const Request& request, Timestamp) {
    return allocationVerdict(allocation_, request);
}

bool AdmissionPath::takeKick(Match& match, PlayerId* id) {
    std::vector<PlayerId>& due = match.fairPlayLedger.kicksDue;
    if (due.empty()) return false;
    *id = due.front();
    due.erase(due.begin());
    return true;
}

bool AdmissionPath::admit(Match& match, const Request& request, Timestamp now, Reply& reply) {
    for (const Gate gate : GATES) {
        const Verdict verdict = (this->*gate)(request, now);
        if (verdict.admitted()) continue;
        carryOut(match, verdict, request, reply);
        return false;
    }
    return true;
}

}  // namespace skirmish
