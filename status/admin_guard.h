#pragma once
// How often a host may get the admin token wrong. A host (an IPv4 address, or
// an IPv6 /64) has a few tries free; each further failure locks it out for a
// time that doubles, from one second up to five minutes, during which its
// admin requests are refused (429) before their token is even read. A right
// token clears the host's record; a record with no failure for ten minutes is
// forgotten. So a guesser gets a few hundred tries a day, an operator who
// mistypes waits a second. Used on the status endpoint's thread only.
#include <chrono>
#include <map>
#include <string>

namespace skirmish {

class AdminGuard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int FREE_FAILURES = 5;
    static constexpr std::chrono::seconds LONGEST_LOCK{300};
    static constexpr std::chrono::seconds FORGET_AFTER{600};
    static constexpr size_t MAX_HOSTS = 4096;

    // Whether the host may try a token now; if not, *retryAfter is how long
    // it must wait (whole seconds, at least 1).
    bool mayTry(const std::string& host, Clock::time_point now, int* retryAfter) const;
    void failed(const std::string& host, Clock::time_point now);
    void succeeded(const std::string& host) { hosts_.erase(host); }
    size_t hostsTracked() const { return hosts_.size(); }

private:
    struct Record {
        int failures = 0;
        Clock::time_point lastFailure;
        Clock::time_point lockedUntil;
    };
    void forgetOld(Clock::time_point now);

    std::map<std::string, Record> hosts_;
};

}  // namespace skirmish
