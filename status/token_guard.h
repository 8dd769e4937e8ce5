#pragma once
// How often a host may get a listener's token wrong. A host (an IPv4 address,
// or an IPv6 /64) has a few tries free; each further failure locks it out for
// a time that doubles, from one second up to five minutes, during which its
// requests that carry a token are refused (429) before the token is even read.
// A right token clears the host's record; a record with no failure for ten
// minutes is forgotten. So a guesser gets a few hundred tries a day, an
// operator who mistypes waits a second.
//
// The records are a fixed table, as the rate limiter's budgets are: each host
// counts in one cell of each of ROWS rows, picked by a hash keyed at random,
// and is held to the least of its cells. Hosts that share a cell share its
// count, so more hosts only make a host's limit stricter: nothing is evicted,
// a locked host's cells stay locked until its lock is over, and memory stays
// the same however many hosts guess. Each listener has its own guard, used on
// its own thread only.
#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace skirmish {

class TokenGuard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int FREE_FAILURES = 5;
    static constexpr std::chrono::seconds LONGEST_LOCK{300};
    static constexpr std::chrono::seconds FORGET_AFTER{600};
    static constexpr int ROWS = 4;
    // Cells per row (a power of two). An honest host is held back by others
    // only while each of its cells also holds a locked guesser: with 4,000
    // of them, about one host in 450; with tens of thousands, nearly all.
    static constexpr uint32_t WIDTH = 1u << 14;

    TokenGuard();

    // Whether the host may try a token now; if not, *retryAfter is how long
    // it must wait (whole seconds, at least 1).
    bool mayTry(std::string_view host, Clock::time_point now, int* retryAfter) const;
    void failed(std::string_view host, Clock::time_point now);
    // Clears the host's cells that are not locked: its count starts afresh,
    // and no other host's lock is shortened.
    void succeeded(std::string_view host, Clock::time_point now);

private:
    struct Cell {
        int32_t failures = 0;
        Clock::time_point lastFailure;
        Clock::time_point lockedUntil;
    };
    std::array<uint32_t, ROWS> cellsOf(std::string_view host) const;

    std::array<uint64_t, 2> key_{};
    std::vector<Cell> cells_;  // ROWS rows of WIDTH, made at the first failure
};

}  // namespace skirmish
