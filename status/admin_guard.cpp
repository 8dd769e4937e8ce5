#include "status/admin_guard.h"

#include <algorithm>

namespace skirmish {

bool AdminGuard::mayTry(const std::string& host, Clock::time_point now, int* retryAfter) const {
    const auto found = hosts_.find(host);
    if (found == hosts_.end() || now >= found->second.lockedUntil) return true;
    const auto left = std::chrono::ceil<std::chrono::seconds>(found->second.lockedUntil - now);
    *retryAfter = std::max(1, static_cast<int>(left.count()));
    return false;
}

void AdminGuard::failed(const std::string& host, Clock::time_point now) {
    if (hosts_.size() >= MAX_HOSTS && hosts_.find(host) == hosts_.end()) forgetOld(now);
    Record& record = hosts_[host];
    if (now - record.lastFailure >= FORGET_AFTER) record.failures = 0;  // a fresh start
    ++record.failures;
    record.lastFailure = now;
    const int past = record.failures - FREE_FAILURES;
    if (past <= 0) return;
    const std::chrono::seconds lock = std::min<std::chrono::seconds>(
        std::chrono::seconds(int64_t{1} << std::min(past - 1, 16)), LONGEST_LOCK);
    record.lockedUntil = now + lock;
}

// Room for a new host: the records past their time go, and if none has, the
// one whose last failure is oldest (its lock, if any, is over soonest).
void AdminGuard::forgetOld(Clock::time_point now) {
    std::erase_if(hosts_, [&](const auto& entry) {
        return now - entry.second.lastFailure >= FORGET_AFTER && now >= entry.second.lockedUntil;
    });
    if (hosts_.size() < MAX_HOSTS) return;
    const auto oldest = std::min_element(hosts_.begin(), hosts_.end(), [](const auto& a, const auto& b) {
        return a.second.lastFailure < b.second.lastFailure;
    });
    hosts_.erase(oldest);
}

}  // namespace skirmish
