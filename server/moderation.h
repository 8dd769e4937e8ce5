#pragma once
// The operator's hand in the game loop: the bans, which drop a banned
// sender's datagrams before the rules, and the admin commands the status
// endpoint queues, run once a turn on the loop's own thread. Every command is
// written to the event log (its action, target and requester) whatever the
// log level.
#include <functional>
#include <string>

#include "protocol/ban_list.h"
#include "protocol/match.h"
#include "server/ban_store.h"
#include "status/admin_queue.h"

namespace skirmish {

constexpr int DEFAULT_KICK_BAN_SECONDS = 60;

class Moderation {
public:
    enum class Outcome : uint8_t { Play, End };

    Timestamp ticksPerSecond = 1;  // of the host's clock
    BanList bans;

    // The queue the status endpoint fills; none: no commands come.
    void attach(AdminQueue* queue) { queue_ = queue; }
    // The ban file's thread: told the file's text at every change, and asked
    // to read it again on a reload signal.
    void attachStore(BanStore* store) { store_ = store; }
    // Told, on the loop's thread, of each change the operator made ("kick",
    // "ban", "unban", "end", "reload"): a recording notes them, as a replay
    // cannot repeat them.
    std::function<void(const char* action)> onOperatorAction;
    // The wall clock, in seconds since 1970 UTC, that the file's ends are in.
    int64_t (*wallSeconds)() = systemWallSeconds;
    static int64_t systemWallSeconds();

    // The bans in force become these (those over already left out, and then
    // the file written without them); `now` on the host's clock.
    void load(const std::vector<StoredBan>& stored, Timestamp now);

    // A datagram from a banned sender: counted as refused for that cause (no
    // console line, no reply) and true, so the host drops it.
    bool drop(Match& match, const Address& peer, Timestamp now) {
        if (bans.empty() || !bans.banned(peer, now)) return false;
        ++match.counters.refused(Refusal::Banned);
        if (match.log.wants(LogLevel::Info)) match.refusedSenders.add(peer);
        return true;
    }

    // Once a turn, at `now` on the host's clock: the queued commands, then the
    // bans whose time is over. End when a command ended the match.
    Outcome turn(Match& match, Timestamp now);

    // The players the fair-play checks marked to be kicked: each is kicked as
    // the admin kick does, its address banned for DEFAULT_KICK_BAN_SECONDS,
    // and the kick written to the event log whatever the level.
    void kickUnfair(Match& match, Timestamp now);

    // A wait's limit, shortened while commands may come so that one is
    // answered within ADMIN_TURN_MS.
    int waitLimitMs(int ms) const {
        if (queue_ == nullptr) return ms;
        return ms < 0 || ms > ADMIN_TURN_MS ? ADMIN_TURN_MS : ms;
    }
    static constexpr int ADMIN_TURN_MS = 100;

private:
    // The player leaves as if it had quit, and its owner's address (if any) is
    // banned for `seconds` (0: until lifted). False when there is no such player.
    struct Kicked {
        std::optional<Address> owner;
        BanRange range;
    };
    bool kickAndBan(Match& match, PlayerId id, int64_t seconds, const std::string& reason, Timestamp now,
                    Kicked* kicked);
    AdminAnswer run(Match& match, AdminCommand& command, Timestamp now, bool* end);
    AdminAnswer kick(Match& match, const AdminCommand& command, Timestamp now);
    AdminAnswer ban(Match& match, const AdminCommand& command, Timestamp now);
    AdminAnswer unban(Match& match, const AdminCommand& command, Timestamp now);
    AdminAnswer listBans(Timestamp now) const;
    Timestamp endOf(int64_t seconds, Timestamp now) const;
    void persist(Timestamp now);
    void takeReload(Match& match, Timestamp now);

    AdminQueue* queue_ = nullptr;
    BanStore* store_ = nullptr;
    Timestamp nextExpiryCheck_ = 0;
    bool ended_ = false;
};

}  // namespace skirmish
