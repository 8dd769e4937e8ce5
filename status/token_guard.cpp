/*
 * Counts wrong tokens per host in a fixed table of hashed cells and locks out hosts that fail too
 * often. A caller asks mayTry before reading a token, then reports the outcome through failed or
 * succeeded; all three find the host's cells through cellsOf.
 */
#include "status/token_guard.h"

#include <algorithm>

#include "common/keyed_hash.h"

namespace skirmish {

TokenGuard::TokenGuard() {
    drawKey(key_);
}

// The host's cell in each row, from its hash under the random key: a guesser
// that does not know the key cannot pick hosts that land on another's cells.
std::array<uint32_t, TokenGuard::ROWS> TokenGuard::cellsOf(std::string_view host) const {
    // Starting from the length keeps apart hosts whose packed words are equal, such as "a" and a
    // zero byte followed by "a".
    uint64_t h = mixBits(key_[0] ^ host.size());
    for (size_t i = 0; i < host.size(); i += 8) {
        uint64_t word = 0;
        for (size_t j = i; j < std::min(i + 8, host.size()); ++j) {
            word = word << 8 | static_cast<unsigned char>(host[j]);
        }
        h = mixBits(h ^ word ^ key_[1]);
    }
    const uint64_t halves[] = {mixBits(h + key_[0]), mixBits(h + key_[1])};
    std::array<uint32_t, ROWS> cells{};
    for (uint32_t row = 0; row < ROWS; ++row) {
        // Rows 0 and 1 take the low and high 32 bits of the first half, rows 2 and 3 those of the
        // second. Row 2's cells are 32768 to 49151.
        const auto word = static_cast<uint32_t>(halves[row / 2] >> (32 * (row % 2)));
        cells[row] = row * WIDTH + (word & (WIDTH - 1));
    }
    return cells;
}

bool TokenGuard::mayTry(std::string_view host, Clock::time_point now, int* retryAfter) const {
    if (cells_.empty()) return true;
    Clock::time_point lockedUntil = Clock::time_point::max();
    // The earliest end counts, so a single unlocked cell lets the host try.
    for (const uint32_t at : cellsOf(host)) lockedUntil = std::min(lockedUntil, cells_[at].lockedUntil);
    if (now >= lockedUntil) return true;
    const auto left = std::chrono::ceil<std::chrono::seconds>(lockedUntil - now);
    *retryAfter = std::max(1, static_cast<int>(left.count()));
    return false;
}

void TokenGuard::failed(std::string_view host, Clock::time_point now) {
    if (cells_.empty()) cells_.assign(static_cast<size_t>(ROWS) * WIDTH, Cell{});
    const std::array<uint32_t, ROWS> at = cellsOf(host);
    int32_t failures = INT32_MAX;
    for (const uint32_t cell : at) {
        Cell& c = cells_[cell];
        if (now - c.lastFailure >= FORGET_AFTER && now >= c.lockedUntil) c.failures = 0;  // a fresh start
        if (c.failures < INT32_MAX) ++c.failures;
        c.lastFailure = std::max(c.lastFailure, now);
        failures = std::min(failures, c.failures);
    }
    const int past = failures - FREE_FAILURES;
    if (past <= 0) return;
    // The sixth failure locks for 1 s, the seventh for 2 s, the fourteenth for 256 s, and from the
    // fifteenth on 300 s applies. Capping the shift at 16 keeps it in range for huge counts.
    const std::chrono::seconds lock = std::min<std::chrono::seconds>(
        std::chrono::seconds(int64_t{1} << std::min(past - 1, 16)), LONGEST_LOCK);
    for (const uint32_t cell : at) cells_[cell].lockedUntil = std::max(cells_[cell].lockedUntil, now + lock);
}

void TokenGuard::succeeded(std::string_view host, Clock::time_point now) {
    if (cells_.empty()) return;
    for (const uint32_t cell : cellsOf(host)) {
        if (now >= cells_[cell].lockedUntil) cells_[cell].failures = 0;
    }
}

}  // namespace skirmish
