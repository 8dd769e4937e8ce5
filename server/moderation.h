#pragma once
// The operator's hand in the game loop: the bans, which drop a banned
// sender's datagrams before the rules, and the admin commands the status
// endpoint queues, run once a turn on the loop's own thread. Every command is
// written to the event log (its action, target and requester) whatever the
// log level.
#include <deque>
#include <functional>
#include <optional>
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
    // The ban file's thread: handed every change, and asked to read the file
    // again on a reload signal. Without one, a reload signal is answered by a
    // notice that there is nothing to reload.
    void attachStore(BanStore* store) { store_ = store; }
    // Told, on the loop's thread, of each change the operator made ("kick",
    // "ban", "unban", "end", "reload"): a recording notes them, as a replay
    // cannot repeat them.
    std::function<void(const char* action)> onOperatorAction;
    // The wall clock, in milliseconds since 1970 UTC; the file's ends are in
    // its whole seconds, each rounded up so that no ban ends early.
    int64_t (*wallMillis)() = BanStore::systemWallMillis;
    // What a fair-play kick bans (--fair-play-kick-scope).
    KickScope fairPlayKickScope;

    // The bans in force become these (those over left out); `now` on the
    // host's clock.
    void load(const std::vector<StoredBan>& stored, Timestamp now);

    // Once a turn, at `now` on the host's clock: the queued commands, then the
    // bans whose time is over. End when a command ended the match.
    Outcome turn(Match& match, Timestamp now);

    // A player the fair-play checks refused often enough (the host's kick
    // verdict): it leaves as the admin kick makes it, its sender banned
    // (fairPlayKickScope) for DEFAULT_KICK_BAN_SECONDS and the ban kept in the
    // ban file. None when there is no such player.
    struct Kicked {
        std::optional<Address> owner;
        BanRange range;
    };
    std::optional<Kicked> kickForFairPlay(Match& match, PlayerId id, Timestamp now);

    // Milliseconds until commands are next taken while they may come, so
    // that one is answered within ADMIN_TURN_MS; -1 without an admin API.
    int msUntilDue() const { return queue_ == nullptr ? -1 : ADMIN_TURN_MS; }
    static constexpr int ADMIN_TURN_MS = 100;

private:
    // The player leaves as if it had quit, and its owner's sender (if any) is
    // banned, as far as `scope` says, for `seconds` (0: until lifted). False
    // when there is no such player.
    bool kickPlayerAndBan(Match& match, PlayerId id, const KickScope& scope, int64_t seconds, const std::string& reason,
                          Timestamp now, Kicked* kicked);
    // What became of it, or none when the ban file's thread answers once it wrote the change.
    std::optional<AdminOutcome> run(Match& match, AdminCommand& command, Timestamp now, bool* end);
    std::optional<AdminOutcome> kick(Match& match, AdminCommand& command, Timestamp now);
    std::optional<AdminOutcome> ban(Match& match, AdminCommand& command, Timestamp now);
    std::optional<AdminOutcome> unban(Match& match, AdminCommand& command, Timestamp now);
    AdminOutcome listBans(Timestamp now) const;
    Timestamp endOf(int64_t seconds, Timestamp now) const;
    // The change handed to the ban file's thread, kept until a reload's
    // result holds it; with a command, its answer goes with it. False when
    // there is no ban file (the caller answers).
    bool keep(BanChange::Kind kind, const Ban& ban, int64_t seconds, AdminCommand* command, AdminOutcome saved);
    void takeReload(Match& match);
    void noteReloadSignal(Match& match, Timestamp now);

    struct Kept {
        uint64_t number;
        BanChange::Kind kind;
        Ban ban;
    };
    AdminQueue* queue_ = nullptr;
    BanStore* store_ = nullptr;
    std::deque<Kept> kept_;  // changes handed over, oldest first, that no reload's result holds yet
    Timestamp nextExpiryCheck_ = 0;
    bool ended_ = false;
};

}  // namespace skirmish
