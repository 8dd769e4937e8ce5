#pragma once
// The operator's commands on their way from the status endpoint's thread to
// the game loop, which alone touches the game state and the bans. The HTTP
// side pushes a checked command and waits, with a deadline, on its answer's
// future; the loop takes what is queued once a turn (a look at one atomic flag
// when nothing is) and answers each. The counts of refused requests go the
// same way, read by the loop into its counters.
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/ban_list.h"

namespace skirmish {

struct AdminAnswer {
    unsigned status = 200;  // the HTTP status
    std::string json;       // the body, a JSON object
};

struct AdminCommand {
    enum class Kind : uint8_t { Kick, ListBans, Ban, Unban, End };
    Kind kind = Kind::ListBans;
    int id = 0;               // Kick: the player
    int64_t seconds = 0;      // Kick, Ban: how long the ban lasts (0: until lifted, Ban only)
    KickScope scope;          // Kick: what of the player's sender is banned
    std::string range;        // Ban, Unban: the range, as checked text
    std::string reason;       // Ban
    std::string requester;    // the address the request came from, for the audit
    std::promise<AdminAnswer> answer;
};

class AdminQueue {
public:
    static constexpr size_t MAX_QUEUED = 64;

    // False when MAX_QUEUED commands already wait (the loop is not turning).
    bool push(std::unique_ptr<AdminCommand> command) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queued_.size() >= MAX_QUEUED) return false;
        queued_.push_back(std::move(command));
        pending_.store(true, std::memory_order_release);
        return true;
    }
    // Everything queued, oldest first; the loop's call.
    std::vector<std::unique_ptr<AdminCommand>> take() {
        std::vector<std::unique_ptr<AdminCommand>> taken;
        if (!pending_.load(std::memory_order_acquire)) return taken;
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(queued_);
        pending_.store(false, std::memory_order_relaxed);
        return taken;
    }

    // Requests refused for a missing or wrong token, and for too many of those
    // from one host: counted on the HTTP thread, read by the loop.
    std::atomic<uint64_t> unauthorized{0};
    std::atomic<uint64_t> throttled{0};

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<AdminCommand>> queued_;
    std::atomic<bool> pending_{false};
};

}  // namespace skirmish
