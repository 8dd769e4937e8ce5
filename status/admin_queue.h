#pragma once
// The operator's commands on their way from the status endpoint's thread to
// the game loop, which alone touches the game state and the bans. The HTTP
// side pushes a checked command and waits, with a deadline, on its outcome's
// future; the loop takes what is queued once a turn (a look at one atomic flag
// when nothing is) and answers each with what became of it, in the match's
// terms. The counts of refused requests go the same way, read by the loop
// into its counters.
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/ban_list.h"

namespace skirmish {

// What became of a command, in the match's own terms; the admin routes make
// its HTTP status and body (status/admin_routes.h).
struct AdminOutcome {
    enum class Kind : uint8_t {
        Kicked,        // id; range: what of its sender is banned (none: it had none), scope, seconds
        Banned,        // range, seconds (0: until lifted), reason
        Unbanned,      // range
        BansListed,    // bans
        Ended,
        AlreadyEnded,  // the match had ended before
        NoSuchPlayer,  // id
        NoSuchBan,     // range
        Unknown,       // a kind the loop does not know
        // Given on the HTTP side, when the loop cannot answer:
        QueueFull,     // too many commands wait for the loop
        LoopLate,      // the loop did not answer before the deadline
        NoLoop,        // nothing turns a loop to take it
    };
    struct Listed {
        std::string range;
        std::string reason;
        std::optional<int64_t> secondsLeft;  // none: until lifted
    };
    AdminOutcome() = default;
    explicit AdminOutcome(Kind of) : kind(of) {}

    Kind kind = Kind::Unknown;
    int id = 0;
    std::optional<std::string> range;  // as the ban list shows it
    std::string scope;                 // as the kick's scope is written
    int64_t seconds = 0;
    std::string reason;
    std::vector<Listed> bans;
    // The change is in force but the ban file could not be written: the
    // system's text for why (the rest is what the outcome would have been).
    std::optional<std::string> notSaved;
};

struct AdminCommand {
    enum class Kind : uint8_t { Kick, ListBans, Ban, Unban, End };
    Kind kind = Kind::ListBans;
    int id = 0;               // Kick: the player
    int64_t seconds = 0;      // Kick, Ban: how long the ban lasts (0: until lifted, Ban only)
    KickScope scope;          // Kick: what of the player's sender is banned
    BanRange range;           // Ban, Unban: the range, checked where the call came in
    std::string reason;       // Ban
    std::string requester;    // the address the request came from, for the audit
    std::promise<AdminOutcome> answer;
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
